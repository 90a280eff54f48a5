#include "store/ChatLink.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace varnel::service {

namespace {

// Unix socket addresses hold at most 107 bytes of path.
constexpr size_t kMaxSocketPath = 107;
// A working folder at the spool's cut length may have been cut: it would name another folder.
constexpr size_t kMaxFolder = kMaxSpooledText - 1;

bool printable(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Absolute, no empty, "." or ".." segment, nothing unprintable.
bool isCleanAbsolutePath(std::string_view p, size_t maxBytes)
{
    if (p.size() < 2 || p.size() > maxBytes || p[0] != '/' || p.back() == '/' || !printable(p))
        return false;
    size_t i = 1;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos)
            j = p.size();
        const std::string_view seg = p.substr(i, j - i);
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        i = j + 1;
    }
    return true;
}

bool isPaneId(std::string_view s)
{
    return s.size() >= 2 && s[0] == '%' && isPlainNumber(s.substr(1));
}

// The characters terminals use in their socket names; nothing a shell would act on, no spaces.
bool isSocketPathText(std::string_view s)
{
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ','
              || c == '=' || c == '@'))
            return false;
    }
    return true;
}

std::string tmuxLink(const Hints &h, const std::vector<std::string> &roots)
{
    if (h.tmux.empty() || !isPaneId(h.tmuxPane))
        return {};
    // "<socket>,<server pid>,<session index>": the path itself may hold commas.
    const size_t last = h.tmux.rfind(',');
    if (last == std::string::npos || last == 0)
        return {};
    const size_t middle = h.tmux.rfind(',', last - 1);
    if (middle == std::string::npos)
        return {};
    const std::string socket = h.tmux.substr(0, middle);
    if (!isPlainNumber(std::string_view(h.tmux).substr(middle + 1, last - middle - 1))
        || !isPlainNumber(std::string_view(h.tmux).substr(last + 1))
        || !isSafeSocketPath(socket, roots))
        return {};
    std::string link = "varnel-focus://tmux?socket=" + percentEncode(socket, false)
                       + "&pane=" + percentEncode(h.tmuxPane, false);
    // The terminal window the tmux client was attached from, when the terminal told us.
    if (isPlainNumber(h.windowId) && std::strtoull(h.windowId.c_str(), nullptr, 10) > 0)
        link += "&window=" + h.windowId;
    return link;
}

std::string kittyLink(const Hints &h, const std::vector<std::string> &roots)
{
    if (!isPlainNumber(h.kittyWindow))
        return {};
    const std::string &to = h.kittyListenOn;
    if (to.rfind("unix:", 0) != 0)
        return {};
    const std::string_view address = std::string_view(to).substr(5);
    bool ok = false;
    if (!address.empty() && address[0] == '@') {
        // An abstract socket: a name, not a path.
        const std::string_view name = address.substr(1);
        ok = !name.empty() && name.size() <= 100;
        for (const char c : name)
            ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.');
    } else {
        ok = isSafeSocketPath(address, roots);
    }
    if (!ok)
        return {};
    return "varnel-focus://kitty?to=" + percentEncode(to, false) + "&window=" + h.kittyWindow;
}

std::string weztermLink(const Hints &h, const std::vector<std::string> &roots)
{
    if (!isPlainNumber(h.weztermPane))
        return {};
    std::string link = "varnel-focus://wezterm?pane=" + h.weztermPane;
    // Without the socket the application finds the running WezTerm itself.
    if (isSafeSocketPath(h.weztermSocket, roots))
        link += "&socket=" + percentEncode(h.weztermSocket, false);
    return link;
}

std::string editorLink(const Hints &h, const std::string &cwd)
{
    if (h.termProgram != "vscode" || !isCleanAbsolutePath(cwd, kMaxFolder))
        return {};
    return "vscode://file" + percentEncode(cwd, true);
}

std::string x11Link(const Hints &h)
{
    if (!isPlainNumber(h.windowId) || std::strtoull(h.windowId.c_str(), nullptr, 10) == 0)
        return {};
    std::string link = "varnel-focus://x11?window=" + h.windowId;
    // A Wayland terminal's WINDOWID (konsole says 2) is no X11 window: there the client process
    // is what leads to the terminal's window.
    const std::string process = processLink(h.client, ownPidNamespace());
    if (!process.empty())
        link += "&" + process.substr(process.find('?') + 1);
    return link;
}

} // namespace

std::string processLink(const ClientProcess &client, uint64_t ownNamespace)
{
    if (!client.known() || ownNamespace == 0 || client.pidNs != ownNamespace)
        return {};
    return "varnel-focus://process?pid=" + std::to_string(client.pid) + "&start=" + std::to_string(client.start);
}

bool isPlainNumber(std::string_view s)
{
    if (s.empty() || s.size() > 10)
        return false;
    unsigned long long v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v <= 0xFFFFFFFFull;
}

bool isSafeSocketPath(std::string_view path, const std::vector<std::string> &roots)
{
    if (!isCleanAbsolutePath(path, kMaxSocketPath) || !isSocketPathText(path))
        return false;
    for (const std::string &root : roots) {
        if (root.empty())
            continue;
        const std::string prefix = root.back() == '/' ? root : root + "/";
        if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
            return true;
    }
    return false;
}

std::string percentEncode(std::string_view s, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> socketRootsFromEnvironment()
{
    std::vector<std::string> roots = {"/tmp", "/run/user/" + std::to_string(::getuid())};
    for (const char *name : {"TMPDIR", "XDG_RUNTIME_DIR"}) {
        const char *v = std::getenv(name);
        if (v && isCleanAbsolutePath(v, 200))
            roots.emplace_back(v);
    }
    return roots;
}

std::string chatLinkFor(const Hints &h, const std::string &cwd, const std::vector<std::string> &roots)
{
    // Most precise first: a pane names the very place; an editor or a window only the surroundings.
    for (std::string link : {tmuxLink(h, roots), kittyLink(h, roots), weztermLink(h, roots),
                             editorLink(h, cwd), x11Link(h)}) {
        if (!link.empty())
            return link;
    }
    return processLink(h.client, ownPidNamespace());
}

} // namespace varnel::service
