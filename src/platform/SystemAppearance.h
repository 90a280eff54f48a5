#pragma once

#include <optional>

// Whether the desktop prefers the dark look. On Linux the desktop portal's colour scheme; on macOS
// the global "AppleInterfaceStyle" default.
class SystemAppearance {
public:
    virtual ~SystemAppearance() = default;
    virtual bool prefersDark() const = 0;
    // Whether the panel that shows the status item is dark, where the desktop's own look says;
    // nothing where it cannot be known (the panel may then be either, whatever the preference).
    virtual std::optional<bool> statusPanelDark() const { return std::nullopt; }
};
