/*
 * Turns the text a user typed for a machine into checked parts, and those parts into an argument
 * list for ssh. Parsing peels the text from the left, user before "@", then host, then port, and
 * refuses it at the first part that breaks a rule, with an Italian sentence in `error`. Building
 * the arguments checks nothing again, so it relies on a Destination that came from parsing. Two
 * further helpers serve the run itself: one picks a message out of ssh's error output, the other
 * gives the command to start on the remote side.
 */
#include "SshDestination.h"

#include <cstdlib>

namespace varnel::ssh {

namespace {

// Plain ASCII ranges, not isalnum, so the locale has no say and each byte of an accented UTF-8
// letter is refused.
bool wordChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
           || c == '_' || c == '-';
}

// Guards both user and host. A second "@" is caught here too: in a@b@c the user is a, and the host
// b@c fails on its "@".
bool plainWord(const std::string &s)
{
    if (s.empty() || s.front() == '-' || s.front() == '.')
        return false;
    for (char c : s)
        if (!wordChar(c))
            return false;
    return true;
}

// Checks the characters and asks for a colon, so a name or an IPv4 address in brackets is refused.
// Dots pass for addresses that end in IPv4 form.
bool ipv6Literal(const std::string &s)
{
    if (s.find(':') == std::string::npos)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':'
              || c == '.'))
            return false;
    return true;
}

std::optional<int> portNumber(const std::string &s)
{
    // Five digits at most, so the sum below cannot overflow an int: the largest is 99999, which
    // the range check then refuses. Leading zeros are accepted, 00022 being 22.
    if (s.empty() || s.size() > 5)
        return std::nullopt;
    int port = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

std::optional<Destination> parseDestination(const std::string &text, std::string &error)
{
    const std::string shown = "«" + text + "» ";
    const std::string howTo = "Scrivi un nome della tua configurazione SSH o utente@host[:porta].";
    if (text.empty()) {
        error = "Scrivi la destinazione SSH della macchina: un nome della tua configurazione SSH o utente@host[:porta].";
        return std::nullopt;
    }
    if (text.size() > 255) {
        error = "La destinazione è troppo lunga. " + howTo;
        return std::nullopt;
    }
    if (text.front() == '-') {
        error = shown + "comincia con «-»: ssh lo leggerebbe come un'opzione, non come una macchina. " + howTo;
        return std::nullopt;
    }
    // Unsigned, because where char is signed the bytes of UTF-8 letters would be negative and be
    // reported here as control characters. They are refused later, as part of the user or the
    // host.
    for (unsigned char c : text) {
        if (c <= ' ' || c == 0x7f) {
            error = shown + "contiene spazi o caratteri di controllo: non è una destinazione SSH. " + howTo;
            return std::nullopt;
        }
    }
    Destination d;
    d.text = text;
    std::string rest = text;
    if (const auto at = rest.find('@'); at != std::string::npos) {
        d.user = rest.substr(0, at);
        rest.erase(0, at + 1);
        if (!plainWord(d.user)) {
            error = shown + "non ha un nome utente valido prima di «@» (lettere, cifre, «.», «_», «-»). " + howTo;
            return std::nullopt;
        }
    }
    std::string port;
    const bool bracketed = !rest.empty() && rest.front() == '[';
    if (bracketed) {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            error = shown + "apre «[» senza chiuderlo. " + howTo;
            return std::nullopt;
        }
        // For [::1]:22 the bracket closes at index 4, so the host is ::1 and what follows is :22,
        // which leaves 22 as the port.
        d.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!ipv6Literal(d.host) || (!after.empty() && after.front() != ':')) {
            error = shown + "non è un indirizzo IPv6 valido tra «[» e «]». " + howTo;
            return std::nullopt;
        }
        if (!after.empty())
            port = after.substr(1);
        // An empty port means none was given, so a trailing colon needs a mark of its own: "-" is
        // never a number and makes the port check below refuse it.
        if (!after.empty() && port.empty())
            port = "-";
    } else if (const auto colon = rest.find(':'); colon != std::string::npos) {
        d.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty())
            port = "-";
    } else {
        d.host = rest;
    }
    // A bracketed host has passed its own check and holds colons, which this one would refuse.
    // Without brackets an IPv6 address is cut at its first colon and fails here or at the port.
    if (!bracketed && !plainWord(d.host)) {
        error = shown + "non è una destinazione SSH: sono ammessi lettere, cifre, «.», «_», «-», un «@» e una «:» prima della porta, senza spazi né simboli della shell. " + howTo;
        return std::nullopt;
    }
    if (!port.empty()) {
        const auto number = portNumber(port);
        if (!number) {
            error = shown + "non ha una porta valida dopo «:» (un numero da 1 a 65535). " + howTo;
            return std::nullopt;
        }
        d.port = *number;
    }
    return d;
}

std::string configFromEnvironment()
{
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char *file = std::getenv("VARNEL_SSH_CONFIG");
    return file ? file : "";
}

std::vector<std::string> commandArguments(const Destination &d, const std::string &remoteCommand,
                                          const std::string &configFile)
{
    std::vector<std::string> args = {"ssh"};
    if (!configFile.empty())
        args.insert(args.end(), {"-F", configFile});
    // These stand on the command line, where ssh gives them precedence over its config files. With
    // the two keep-alive values a silent connection is dropped after about 15 seconds (3 probes, 5
    // seconds apart).
    args.insert(args.end(), {
        "-T", "-x", "-a",
        "-o", "BatchMode=yes",
        "-o", "ConnectTimeout=10",
        "-o", "ServerAliveInterval=5",
        "-o", "ServerAliveCountMax=3",
        // Forwards from the user's config would open listening sockets we never asked for.
        "-o", "ClearAllForwardings=yes",
        "-o", "PermitLocalCommand=no",
    });
    // User and port travel as separate options, never as part of the host word, and are left out
    // when unset so that the config can still supply them.
    if (!d.user.empty())
        args.insert(args.end(), {"-l", d.user});
    if (d.port != 0)
        args.insert(args.end(), {"-p", std::to_string(d.port)});
    args.insert(args.end(), {"--", d.host, remoteCommand});
    return args;
}

std::string lastErrorLine(const std::string &stderrText)
{
    size_t end = stderrText.size();
    while (end > 0) {
        // Walks backwards line by line. `end` is one past the line's last character, and moving it
        // to start - 1 puts it on the preceding newline, which the next substr leaves out. A start
        // of 0 ends the loop.
        size_t start = stderrText.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string line = stderrText.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        end = start == 0 ? 0 : start - 1;
        // ssh's chatter about known hosts is no reason for anything.
        if (line.empty() || line.rfind("Warning: Permanently added", 0) == 0)
            continue;
        if (line.rfind("ssh: ", 0) == 0)
            line.erase(0, 5);
        return line;
    }
    return {};
}

std::string relayCommand()
{
    // The single quotes keep the login shell from expanding $HOME, so the inner sh does it. With
    // exec the program takes the shell's place, and its exit status is the one ssh reports.
    return "sh -c 'b=\"$HOME/.claude/tavrin/bin/varnel-service\"; test -x \"$b\" || exit "
           + std::to_string(kNotInstalledExit) + "; exec \"$b\" relay'";
}

} // namespace varnel::ssh
