#pragma once

#include "platform/linux/SwayWindows.h"
#include "platform/linux/X11AllDesktops.h"

#include <QSet>

// sway takes neither an X11 window's "every desktop" hints nor its own placement (it centres a
// floating X11 window on each request): the window is made floating, sticky (shown on every
// workspace) and borderless, and placed, with sway's own commands on its IPC socket, by the X11
// window's id. The X11 hints are set too, for whatever else reads them.
class SwayAllDesktops : public X11AllDesktops {
public:
    // `sway` must outlive this.
    explicit SwayAllDesktops(SwayWindows &sway) : m_sway(sway) {}

    void join(QWindow *window) override;
    void placed(QWindow *window, const QRect &frame) override;

private:
    SwayWindows &m_sway;
    // The windows sway has a standing rule for, applied whenever they are mapped again.
    QSet<quint32> m_ruled;
};
