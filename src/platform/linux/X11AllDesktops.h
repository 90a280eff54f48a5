#pragma once

#include "platform/AllDesktops.h"

// The freedesktop way (EWMH): _NET_WM_DESKTOP 0xFFFFFFFF and the _NET_WM_STATE_STICKY state, set
// as properties on a window that is not shown yet and asked of the window manager for one that
// is. Off X11 nothing happens.
class X11AllDesktops : public AllDesktops {
public:
    void join(QWindow *window) override;
};
