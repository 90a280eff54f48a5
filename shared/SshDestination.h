#pragma once
// A machine to watch, as the user names it for `ssh`: an alias of their ~/.ssh/config or
// user@host[:port]. Shared by the service (which keeps one connection per machine) and the
// application (which installs the service there), so both accept and refuse the same strings and
// run ssh the same way. No Qt: the service links it too.
#include <optional>
#include <string>
#include <vector>

namespace varnel::ssh {

struct Destination {
    std::string text; // as the user typed it: the machine's name everywhere
    std::string user; // empty: ssh's own choice (the config, then the local user)
    std::string host; // an alias, a host name or an address (an IPv6 one without brackets)
    int port = 0;     // 0: ssh's own choice
};

// The destination, or nothing with `error` set to a sentence for the user. Only plain
// destinations pass: anything ssh could read as an option (a leading "-"), spaces, shell or
// control characters, more than one "@", a port out of range. ssh is never run through a shell,
// but a destination is also a word on ssh's own command line and in its config lookups.
std::optional<Destination> parseDestination(const std::string &text, std::string &error);

// Where a test points ssh instead of the user's ~/.ssh/config: VARNEL_SSH_CONFIG names a config
// file, passed with -F. Empty when unset.
std::string configFromEnvironment();

// The argument list that runs `remoteCommand` on the machine: batch mode (it never prompts: keys
// and the agent only), keep-alives, no forwarding of any kind whatever the config says, and the
// destination after "--" so nothing in it is an option. argv[0] is "ssh".
std::vector<std::string> commandArguments(const Destination &d, const std::string &remoteCommand,
                                          const std::string &configFile = configFromEnvironment());

// The last meaningful line ssh wrote on its standard error ("ssh: connect to host ... refused"
// gives "connect to host ... refused"), for a message; empty when there is none.
std::string lastErrorLine(const std::string &stderrText);

// Exit status of the remote commands below when the service is not installed there.
constexpr int kNotInstalledExit = 97;
// The remote commands, fixed texts run by the remote user's shell: nothing the user typed goes in.
// Each goes through `sh -c` so it reads the same under any login shell.
std::string relayCommand();

} // namespace varnel::ssh
