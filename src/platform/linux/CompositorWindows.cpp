/*
 * Picks one window out of a compositor's listing by focus, owning process or X11 id. Each search
 * returns a copy of the first match, or nothing.
 */
#include "platform/linux/CompositorWindows.h"

#include "platform/linux/ProcessTree.h"

namespace CompositorWindowRules {

std::optional<CompositorWindow> focused(const CompositorWindowList &windows)
{
    for (const CompositorWindow &w : windows) {
        if (w.focused)
            return w;
    }
    return std::nullopt;
}

std::optional<CompositorWindow> windowHolding(const CompositorWindowList &windows, const QList<qint64> &processes)
{
    // Order decides: with processes A and B, the whole chain of A is tried before B itself.
    for (const qint64 process : processes) {
        for (const qint64 pid : processAndAncestors(process)) {
            for (const CompositorWindow &w : windows) {
                if (w.pid == pid)
                    return w;
            }
        }
    }
    return std::nullopt;
}

std::optional<CompositorWindow> x11(const CompositorWindowList &windows, quint32 x11Window)
{
    // Zero marks a window without an X11 side, so a zero argument must match nothing.
    for (const CompositorWindow &w : windows) {
        if (x11Window != 0 && w.x11Window == x11Window)
            return w;
    }
    return std::nullopt;
}

} // namespace CompositorWindowRules
