#pragma once

#include "platform/SystemAppearance.h"

// The freedesktop portal's "color-scheme" (1 = prefer dark); without a portal, the lightness of
// the application palette's window colour.
class PortalAppearance : public SystemAppearance {
public:
    bool prefersDark() const override;
    // GNOME's top bar, swaybar and Plasma's panel (PanelShade).
    std::optional<bool> statusPanelDark() const override;
};
