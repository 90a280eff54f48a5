#pragma once
// Varnel's GNOME Shell extension as the user has it: shipped in Varnel's resources folder
// (gnome-shell/<uuid>), installed for the user into their own extensions folder and switched on
// in the Shell's settings. GNOME Shell on Wayland reads its extensions when the session starts, so
// an extension installed now works from the next login.
#include <QProcessEnvironment>
#include <QString>

namespace GnomeShellExtension {

enum class State { Running, InstalledNotRunning, Missing };

// Where the user's copy goes: $XDG_DATA_HOME (or ~/.local/share)/gnome-shell/extensions/<uuid>.
QString userFolder(const QProcessEnvironment &env);
// The copy shipped with Varnel inside `resourcesDir`; empty when it is not there.
QString shippedFolder(const QString &resourcesDir);

// What the settings window says of it. `running`: the Shell answers on the extension's object.
State state(bool running, const QProcessEnvironment &env);
QString explanation(State state);

// Copies the shipped extension into the user's folder and switches it on (gsettings, in `env`).
// Empty on success, else a short note for the user.
QString install(const QString &shippedFolder, const QProcessEnvironment &env);

} // namespace GnomeShellExtension
