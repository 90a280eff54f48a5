#pragma once

#include <QString>

// Which application the user is working in.
class FrontmostApp {
public:
    virtual ~FrontmostApp() = default;
    // The frontmost application's identifier (a bundle identifier on macOS, the window class on
    // X11); empty when there is none or the desktop does not tell.
    virtual QString frontmostAppId() const = 0;
};
