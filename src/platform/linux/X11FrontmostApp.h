#pragma once

#include "platform/FrontmostApp.h"

// The class part of the WM_CLASS of the window the window manager calls active
// (_NET_ACTIVE_WINDOW on the root window). Off X11 (Wayland) nothing is frontmost.
class X11FrontmostApp : public FrontmostApp {
public:
    QString frontmostAppId() const override;
};
