/*
 * Turns a chat's link into a terminal pane, and types a one-line reply there after checking what
 * runs in it. paneOfLink parses and validates the link; sendReply then runs the pane's query
 * command, paneTerminal turns its output into a device number, and inForeground compares that with
 * the chat's process before the typing commands run in order. Anything doubtful becomes
 * Kind::None, 0, status -1 or an empty result, which the next step refuses. No state is kept
 * between calls. sendReply does not test the text itself, so replyFits has to be asked before it.
 */
#include "reply/PaneReply.h"

#include "ChildSpawn.h"
#include "Clock.h"
#include "Hex.h"
#include "store/ChatLink.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace varnel::service {

using nlohmann::json;

namespace {

// Decodes "%2Ftmp" to "/tmp"; a "+" stays a plus. On false, `out` may hold the part decoded so
// far, so it must not be used.
bool percentDecode(const std::string &in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        // Both digits must lie inside the string: in "a%4" the "%" is at 1 and 1 + 2 reaches the
        // size 3, so it is refused.
        if (i + 2 >= in.size())
            return false;
        const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// The characters allowed here leave out "/", spaces and anything else that could change how kitty
// reads the address.
bool isAbstractName(const std::string &name)
{
    bool ok = !name.empty() && name.size() <= 100;
    for (const char c : name)
        ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
    return ok;
}

// The kernel's form of a device number in /proc/<pid>/stat's tty field.
uint64_t ttyNumber(dev_t device)
{
    // The low 8 bits of the minor stay at the bottom, the major goes above them, and the rest of
    // the minor starts at bit 20. For major 136, minor 4 gives 34820 and minor 300 gives 44 +
    // 34816 + 1048576 = 1083436.
    const uint64_t maj = major(device), min = minor(device);
    return (min & 0xff) | (maj << 8) | ((min & ~uint64_t(0xff)) << 12);
}

uint64_t terminalAt(const std::string &path)
{
    // Only a terminal device: the terminal's answer names nothing else here.
    if (path.rfind("/dev/pts/", 0) != 0 && path.rfind("/dev/tty", 0) != 0)
        return 0;
    struct stat st {};
    // The prefix alone does not prove a device, so the node must also be a character device. The
    // number comes from st_rdev, the device the node stands for, not st_dev, the filesystem that
    // holds it.
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    return ttyNumber(st.st_rdev);
}

std::string trimmed(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

std::vector<std::string> weztermEnv(const Pane &pane)
{
    if (pane.socket.empty())
        return {};
    return {"WEZTERM_UNIX_SOCKET=" + pane.socket};
}

} // namespace

// Values are decoded after the split, so an encoded "&" or "=" cannot break an item apart:
// "pane=%253" gives the tmux pane "%3". Keys are compared as they stand, and unknown keys are
// ignored.
Pane paneOfLink(const std::string &link, const std::vector<std::string> &roots)
{
    static const std::string scheme = "varnel-focus://";
    if (link.rfind(scheme, 0) != 0)
        return {};
    const size_t question = link.find('?');
    if (question == std::string::npos)
        return {};
    const std::string host = link.substr(scheme.size(), question - scheme.size());
    std::map<std::string, std::string> items;
    size_t at = question + 1;
    // `<=` lets an empty query or a trailing "&" produce one last empty item, which has no "=" and
    // so refuses the link.
    while (at <= link.size()) {
        const size_t amp = std::min(link.find('&', at), link.size());
        const std::string item = link.substr(at, amp - at);
        const size_t eq = item.find('=');
        std::string value;
        // A repeated key makes emplace fail and refuses the whole link, so no value can quietly
        // replace another.
        if (eq == std::string::npos || !percentDecode(item.substr(eq + 1), value)
            || !items.emplace(item.substr(0, eq), value).second)
            return {};
        at = amp + 1;
    }
    const auto get = [&](const char *key) {
        const auto it = items.find(key);
        return it != items.end() ? it->second : std::string();
    };
    Pane pane;
    if (host == "tmux") {
        pane.socket = get("socket");
        pane.id = get("pane");
        if (pane.id.size() < 2 || pane.id[0] != '%' || !isPlainNumber(pane.id.substr(1))
            || !isSafeSocketPath(pane.socket, roots))
            return {};
        pane.kind = Pane::Kind::Tmux;
    } else if (host == "kitty") {
        pane.socket = get("to");
        pane.id = get("window");
        if (!isPlainNumber(pane.id) || pane.socket.rfind("unix:", 0) != 0)
            return {};
        const std::string address = pane.socket.substr(5);
        // An abstract name has no file behind it, so the socket roots apply just to the path form.
        if (!(address.rfind('@', 0) == 0 ? isAbstractName(address.substr(1)) : isSafeSocketPath(address, roots)))
            return {};
        pane.kind = Pane::Kind::Kitty;
    } else if (host == "wezterm") {
        pane.id = get("pane");
        pane.socket = get("socket");
        if (!isPlainNumber(pane.id) || (!pane.socket.empty() && !isSafeSocketPath(pane.socket, roots)))
            return {};
        pane.kind = Pane::Kind::WezTerm;
    }
    // An unknown host arrives here with the kind still None.
    return pane;
}

// The limit counts bytes, so "è" uses two. Bytes from 0x80 up pass the first loop, which keeps
// UTF-8 text usable; tabs and newlines do not.
bool replyFits(const std::string &text)
{
    if (text.empty() || text.size() > kMaxReplyBytes)
        return false;
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return false;
    // The C1 controls (U+0080..U+009F, "\xc2\x80".."\xc2\x9f") act as escapes in some terminals.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xc2 && static_cast<unsigned char>(text[i + 1]) >= 0x80
            && static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return false;
    return trimmed(text).size() > 0;
}

// WezTerm's command lists its panes without a filter, so paneTerminal picks the right one by id.
// Kind::None gives an empty argv, which runPaneCommand reports as status -1.
PaneCommand paneQuery(const Pane &pane)
{
    switch (pane.kind) {
    case Pane::Kind::Tmux:
        return {{"tmux", "-S", pane.socket, "display-message", "-p", "-t", pane.id, "#{pane_tty}"}, {}, {}};
    case Pane::Kind::Kitty:
        return {{"kitty", "@", "--to", pane.socket, "ls", "--match", "id:" + pane.id}, {}, {}};
    case Pane::Kind::WezTerm:
        return {{"wezterm", "cli", "list", "--format", "json"}, weztermEnv(pane), {}};
    case Pane::Kind::None:
        break;
    }
    return {};
}

// The commands must run in the order returned. tmux needs two, since -l would type the word
// "Enter" as letters; "--" lets a text that starts with "-" through as text.
std::vector<PaneCommand> typingCommands(const Pane &pane, const std::string &text)
{
    switch (pane.kind) {
    case Pane::Kind::Tmux:
        // -l: the text as letters, never read as key names.
        return {{{"tmux", "-S", pane.socket, "send-keys", "-t", pane.id, "-l", "--", text}, {}, {}},
                {{"tmux", "-S", pane.socket, "send-keys", "-t", pane.id, "Enter"}, {}, {}}};
    case Pane::Kind::Kitty:
        // From standard input: kitty reads escapes in a text given as an argument.
        return {{{"kitty", "@", "--to", pane.socket, "send-text", "--match", "id:" + pane.id, "--stdin"},
                 {},
                 text + "\r"}};
    case Pane::Kind::WezTerm:
        // Without --no-paste the text could arrive as a bracketed paste, where "\r" is pasted
        // content and not the Enter key.
        return {{{"wezterm", "cli", "send-text", "--pane-id", pane.id, "--no-paste", "--", text}, weztermEnv(pane), {}},
                {{"wezterm", "cli", "send-text", "--pane-id", pane.id, "--no-paste", "--", "\r"}, weztermEnv(pane), {}}};
    case Pane::Kind::None:
        break;
    }
    return {};
}

uint64_t paneTerminal(const Pane &pane, const std::string &out)
{
    switch (pane.kind) {
    case Pane::Kind::Tmux:
        return terminalAt(trimmed(out));
    case Pane::Kind::Kitty: {
        // [{"tabs": [{"windows": [{"id": 3, "pid": 1234, ...}]}]}]: the window's own process.
        const json j = json::parse(out, nullptr, false);
        // With exceptions off, a failed parse gives a discarded value, which is not an array and
        // ends here too.
        if (!j.is_array())
            return 0;
        for (const json &os : j)
            for (const json &tab : os.value("tabs", json::array()))
                for (const json &w : tab.value("windows", json::array())) {
                    if (!w.is_object() || !w.value("id", json()).is_number_integer()
                        || std::to_string(w["id"].get<int64_t>()) != pane.id)
                        continue;
                    ProcStat st;
                    const json pid = w.value("pid", json());
                    // kitty names a process, not a device, so the terminal is read from that
                    // process's stat entry.
                    if (pid.is_number_integer() && pid.get<int64_t>() > 0 && readProcStat(pid.get<int64_t>(), st))
                        return st.ttyNr;
                    return 0;
                }
        return 0;
    }
    case Pane::Kind::WezTerm: {
        // [{"pane_id": 3, "tty_name": "/dev/pts/4", ...}]
        const json j = json::parse(out, nullptr, false);
        if (!j.is_array())
            return 0;
        for (const json &p : j) {
            if (p.is_object() && p.value("pane_id", json()).is_number_integer()
                && std::to_string(p["pane_id"].get<int64_t>()) == pane.id) {
                const json tty = p.value("tty_name", json());
                return tty.is_string() ? terminalAt(tty.get<std::string>()) : 0;
            }
        }
        return 0;
    }
    case Pane::Kind::None:
        break;
    }
    return 0;
}

// Blocks until the child closes its output and exits, or is killed at the timeout. `out` can hold
// partial output even when the status is -1.
CommandRun runPaneCommand(const PaneCommand &command, double timeoutSeconds)
{
    CommandRun run;
    if (command.argv.empty())
        return run;
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If it inherited the write end
    // of its own input, it would never see end of file there.
    if (pipe2(in, O_CLOEXEC) != 0)
        return run;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return run;
    }
    std::vector<std::string> envText;
    for (char **e = environ; e && *e; ++e)
        envText.emplace_back(*e);
    envText.insert(envText.end(), command.env.begin(), command.env.end());
    // The pointers are taken once envText is complete: a later insertion could move the strings
    // and leave them dangling.
    std::vector<char *> argv, envp;
    for (const std::string &a : command.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : envText)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The service blocks its stop signals and ignores SIGPIPE: the child gets the defaults.
    ChildSpawnAttributes attr;
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, attr.get(), argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return run;
    }
    // The input is a line at most: a pipe takes it whole.
    if (!command.input.empty())
        (void)!::write(in[1], command.input.data(), command.input.size());
    ::close(in[1]);

    const double deadline = monotonicSeconds() + timeoutSeconds;
    char buf[4096];
    bool overstayed = false;
    for (;;) {
        // The time left is computed anew on each pass, so interruptions and small reads do not
        // extend the timeout.
        const double left = deadline - monotonicSeconds();
        if (left <= 0) {
            overstayed = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // The cast rounds down, so 0.4 ms left would become a zero timeout and a busy loop; the
        // added millisecond prevents that.
        const int ready = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Past the cap, output is still read but dropped, so the child does not block on a full
        // pipe.
        if (run.out.size() < 1024 * 1024)
            run.out.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    if (overstayed) {
        ::kill(pid, SIGKILL);
        // The killed child must still be reaped, or it would stay as a zombie.
        waitpid(pid, &status, 0);
        return run;
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A process without a terminal has tty number 0, so an unknown `tty` of 0 must fail before the
// comparison. If the chat is suspended with Ctrl-Z, the shell's group becomes tpgid and no longer
// equals the client's pgrp.
bool inForeground(const ClientProcess &client, uint64_t tty)
{
    ProcStat st;
    return tty != 0 && currentStat(client, st) && st.ttyNr == tty && st.tpgid > 0 && st.pgrp == st.tpgid;
}

std::string sendReply(const Pane &pane, const ClientProcess &client, const std::string &text)
{
    constexpr double kCommandSeconds = 3;
    if (pane.kind == Pane::Kind::None)
        return "La chat non gira in un pannello di tmux, kitty o WezTerm su questo computer.";
    if (!client.known())
        return "Non so quale processo di Claude Code segua questa chat: non ho scritto nulla.";
    const CommandRun query = runPaneCommand(paneQuery(pane), kCommandSeconds);
    if (query.status != 0)
        return "Il terminale della chat non risponde: non ho scritto nulla.";
    if (!inForeground(client, paneTerminal(pane, query.out)))
        return "Nel pannello della chat non c'è più Claude Code in primo piano: non ho scritto nulla.";
    // Stops at the first failure, so Enter is not sent after a text the terminal refused.
    for (const PaneCommand &c : typingCommands(pane, text)) {
        if (runPaneCommand(c, kCommandSeconds).status != 0)
            return "Il terminale della chat non ha preso la risposta.";
    }
    return {};
}

} // namespace varnel::service
