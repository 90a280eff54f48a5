#pragma once
// A real OpenSSH server for tests: Debian's sshd on 127.0.0.1 and a free port, with a host key,
// a client key and a known_hosts made for the test in its own folder, so neither this user's
// ~/.ssh nor the machine's sshd is touched. Every session it starts gets HOME (and VARNEL_BASE)
// set by the server (sshd's SetEnv), so the "remote user" is a second HOME of the test's while
// sshd still logs in this account. Ended by the pid it was started with, together with the
// session processes it forked.
#include <string>
#include <sys/types.h>

namespace varnel::test {

class SshServer {
public:
    // `folder`: where keys and configs go; `remoteHome` and `remoteBase`: the session's HOME and
    // VARNEL_BASE.
    SshServer(std::string folder, std::string remoteHome, std::string remoteBase);
    ~SshServer() { stop(); }
    SshServer(const SshServer &) = delete;
    SshServer &operator=(const SshServer &) = delete;

    // Makes the keys and configs (once) and starts sshd; true once it accepts connections.
    bool start();
    // Ends sshd and every session under it, as a machine that goes away does.
    void stop();

    int port() const { return port_; }
    // The ssh client config naming this server as the host "remote-test"; pass it to programs
    // as VARNEL_SSH_CONFIG.
    std::string clientConfig() const { return folder_ + "/ssh_config"; }
    static constexpr const char *kAlias = "remote-test";

    static bool available();

private:
    bool prepare();

    std::string folder_, remoteHome_, remoteBase_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool prepared_ = false;
};

} // namespace varnel::test
