#pragma once
// GNOME Shell shows no status icons of programs (no StatusNotifierItem host) unless the user adds
// the AppIndicator extension: Varnel's status item is then nowhere to be seen. Varnel says so once,
// and what reaches it all the same: starting it again opens its main window, and the compact bar
// stays on screen.
#include <QString>

#include <optional>

class QSettings;

namespace TrayHostNotice {

// The note to give now, or nothing: only where no status icon can show (`trayAvailable` false)
// on GNOME (`currentDesktop`: XDG_CURRENT_DESKTOP), and only the first time; giving it is
// recorded in `settings`.
std::optional<QString> take(QSettings &settings, const QString &currentDesktop, bool trayAvailable);

} // namespace TrayHostNotice
