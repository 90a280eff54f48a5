#pragma once
// The windows of a Wayland desktop, as its compositor tells them. An X11 program (Varnel runs on
// XWayland) can neither see which Wayland window has the focus (_NET_ACTIVE_WINDOW says 0 then)
// nor raise one, so on sway, KWin and GNOME Shell the chat's terminal is found and raised through
// the compositor's own channel: sway's IPC, KWin's scripting, Varnel's GNOME Shell extension.
// One backend per desktop, picked from the session by DesktopApp.
#include <QList>
#include <QString>

#include <functional>
#include <optional>

struct CompositorWindow {
    QString handle;          // the compositor's own name for it, for activate()
    qint64 pid = 0;          // the process that owns it; 0 when the compositor does not know
    quint32 x11Window = 0;   // its X11 window when it is an XWayland one, else 0
    bool focused = false;
};
using CompositorWindowList = QList<CompositorWindow>;

class CompositorWindows {
public:
    virtual ~CompositorWindows() = default;
    // Asynchronous; `done` is called once, on the calling thread, after list() returned: with the
    // windows, or nothing when the compositor did not answer in time or is not this user's own.
    virtual void list(std::function<void(std::optional<CompositorWindowList>)> done) = 0;
    // Brings `window` to the front and gives it the focus. `done` as for list(): empty on success,
    // else a short note for the user.
    virtual void activate(const CompositorWindow &window, std::function<void(const QString &failure)> done) = 0;
};

namespace CompositorWindowRules {

// The window with the focus, if any.
std::optional<CompositorWindow> focused(const CompositorWindowList &windows);
// The window of the nearest process up from any of `processes` (a tmux client, a chat's client)
// that owns one: the terminal holding it. Nothing when no process up the chain owns a window.
std::optional<CompositorWindow> windowHolding(const CompositorWindowList &windows, const QList<qint64> &processes);
// The window that is the X11 top-level `x11Window`.
std::optional<CompositorWindow> x11(const CompositorWindowList &windows, quint32 x11Window);

} // namespace CompositorWindowRules
