#pragma once

#include <QRect>

class QWindow;

// Puts a window on every virtual desktop (workspace) at once, as the floating panel wants: it
// stays in sight whichever desktop the user switches to.
class AllDesktops {
public:
    virtual ~AllDesktops() = default;
    // Call before each time the window is shown: a window manager may forget it when the window
    // is withdrawn.
    virtual void join(QWindow *window) = 0;
    // The window was placed at `frame` (screen coordinates) by the program. Window managers that
    // take a window's own placement need nothing more; a compositor that does not (sway centres
    // an X11 client's floating window on every request) is told through its own channel.
    virtual void placed(QWindow *window, const QRect &frame)
    {
        Q_UNUSED(window);
        Q_UNUSED(frame);
    }
};
