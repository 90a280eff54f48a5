#pragma once

// Whether the desktop prefers the dark look. On Linux the desktop portal's colour scheme; on macOS
// the global "AppleInterfaceStyle" default.
class SystemAppearance {
public:
    virtual ~SystemAppearance() = default;
    virtual bool prefersDark() const = 0;
};
