#pragma once

class QWindow;

// Puts a window on every virtual desktop (workspace) at once, as the floating panel wants: it
// stays in sight whichever desktop the user switches to.
class AllDesktops {
public:
    virtual ~AllDesktops() = default;
    // Call before each time the window is shown: a window manager may forget it when the window
    // is withdrawn.
    virtual void join(QWindow *window) = 0;
};
