#pragma once
// Links of the application's own scheme, "varnel-focus", which the local service gives a chat that
// runs in a terminal pane or window. Such a link names the target only; what can be reached is
// decided here, again, because a link may come from anywhere (the page, a banner, a row):
//
//   varnel-focus://tmux?socket=<path>&pane=%25<n>[&window=<x11 id>]
//   varnel-focus://kitty?to=unix%3A<path or @name>&window=<n>
//   varnel-focus://wezterm?pane=<n>[&socket=<path>]
//   varnel-focus://x11?window=<n>[&pid=<n>&start=<clock ticks after boot>]
//   varnel-focus://process?pid=<n>&start=<clock ticks after boot>
//
// The last names a chat's client process in a terminal that tells nothing better (foot, a Wayland
// konsole): its window is found by walking up from the process, and only while the process with
// that id still has that start time, so a reused id names nothing. An x11 link may carry the
// process too: a Wayland terminal's WINDOWID (konsole says 2) is no X11 window.
//
// Numbers are decimal (at most 32 bits; a start time at most 64), panes "%<n>", socket paths absolute, clean and under one
// of the user's runtime or temporary folders. Any other key, a repeated key or a stray part of the
// URL makes the whole link unusable.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

struct FocusTarget {
    enum class Kind { Tmux, Kitty, WezTerm, X11, Process };
    Kind kind = Kind::X11;
    // tmux and WezTerm: the server's socket path (WezTerm: may be empty); kitty: the address for
    // "kitty @ --to", "unix:/path" or "unix:@name".
    QString socket;
    // tmux: "%12"; WezTerm: "3".
    QString pane;
    // kitty: the window id; X11, and tmux when known: the terminal's X11 window (0: none).
    quint32 window = 0;
    // Process, and X11 when known: the chat's client and its start time, in clock ticks after boot.
    qint64 pid = 0;
    quint64 start = 0;

    bool operator==(const FocusTarget &o) const
    {
        return kind == o.kind && socket == o.socket && pane == o.pane && window == o.window && pid == o.pid
               && start == o.start;
    }
};

namespace ChatLinks {

QString focusScheme(); // "varnel-focus"
bool isFocusLink(const QUrl &url);
// What a chat's link can be: one of the own scheme, or the editor's folder link the service makes
// for a chat run in an IDE ("vscode://file/<folder>"). Whatever else answers on the service's
// port cannot hand the system opener a link of any other kind.
bool isChatLink(const QUrl &url);
bool isChatLink(const QString &link);

// The target of a link of the own scheme; nothing when the link is not one or fails a check.
std::optional<FocusTarget> parseFocusLink(const QUrl &url, const QStringList &socketRoots);

// /tmp, /run/user/<uid>, and TMPDIR and XDG_RUNTIME_DIR when they are clean absolute folders.
QStringList socketRootsFromEnvironment();
bool isSafeSocketPath(const QString &path, const QStringList &socketRoots);

} // namespace ChatLinks
