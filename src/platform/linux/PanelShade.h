#pragma once

#include <QProcessEnvironment>

#include <optional>

// Whether the panel that holds the status icons is dark, where the desktop's look is known: GNOME
// Shell's top bar is dark in its own theme whatever the light or dark preference, swaybar's is
// black, and Plasma's panel is drawn in the Plasma theme's colours (the window background of the
// theme's own colour scheme, or of the user's one when the theme has none). Nothing for another
// desktop: its panel may be any colour.
namespace PanelShade {

// Read from the session's environment (XDG_CURRENT_DESKTOP, SWAYSOCK, the XDG folders).
std::optional<bool> panelDark(const QProcessEnvironment &env);

// Plasma's panel from its configuration: the theme named in plasmarc, its "colors" file under
// the data folders, else kdeglobals under the config folders; Breeze (light) when none says.
bool plasmaPanelDark(const QProcessEnvironment &env);

} // namespace PanelShade
