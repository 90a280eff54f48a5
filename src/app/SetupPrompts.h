#pragma once

#include <functional>

class Model;
class QSettings;
class QString;
class QWidget;
class RemoteInstall;
class Setup;

// The dialogs around the installer runner: the offer made once after launch, the confirmation
// behind the settings window's "Installa…" and "Aggiorna il servizio…", the dialogs that follow an
// installation, and the confirmation before removal. Every dialog is a window-modal message box
// (a sheet) on the window given; when that window is gone by the time a dialog is due, the
// dialog is application-modal instead, so no step is ever skipped.
//
// The runner and the settings store are used from callbacks that run later: both must outlive
// the flow (the application's runner and settings store do).
namespace SetupPrompts {

// The settings key that remembers the payload (its bundledHash) whose update was last offered at
// launch, so each update is offered automatically only once, whatever the answer.
inline constexpr const char *kUpdateAskedKey = "setupUpdateAsked";

// Once after launch: refreshes the status and, when the service is missing (and no other service
// answers) or an update not yet offered is available, asks. `then` runs exactly once on every
// path, after the last dialog of the flow has been dismissed (or at once when there is nothing
// to ask).
void offerSetup(QWidget *window, Setup &setup, QSettings &settings, std::function<void()> then);

// Runs the installer's dry run and asks to install (update false) or update (true) with the
// changes it lists, or explains why it cannot. `then` runs exactly once, at the end of the flow.
void askSetup(QWidget *window, Setup &setup, bool update, std::function<void()> then);

// The settings window's "Installa…" (false) and "Aggiorna il servizio…" (true). Not subject to
// the once-per-payload rule of the launch-time offer.
void runSetupFromSettings(QWidget *window, Setup &setup, bool update);

// The settings window's "Rimuovi servizio e hook…". The sheet goes on the settings window when it
// exists, otherwise on the main window. Its outcome shows through the runner's message and status.
void confirmUninstall(QWidget *settingsWindow, QWidget *mainWindow, Setup &setup);

// The settings window's "Installa su questa macchina": installs over ssh, then reports as after
// "Installa…" (nothing on a clean success, a dialog with the warnings or the failure), and has
// the service try the machine again at once.
void installOnMachine(QWidget *window, RemoteInstall &installer, Model *model, const QString &destination);

} // namespace SetupPrompts
