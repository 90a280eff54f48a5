/*
 * Fills in the delegate's two window factories, so that building a settings window later takes
 * nothing but a call. The wiring is moved to shared storage that the factories hold, while the
 * sound adapter and the remote installer are made once here and reused by later windows. Each
 * factory call collects the dependencies afresh and returns a new view. User actions then go back
 * through the delegate, or straight to the services in the wiring.
 */
#include "app/SettingsWindows.h"

#include "alerts/SoundCenter.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SetupPrompts.h"
#include "appearance/Theme.h"
#include "platform/AppearanceNotifier.h"
#include "platform/LoginItem.h"
#include "platform/ServiceControl.h"
#include "setup/RemoteInstall.h"
#include "views/SettingsForm.h"
#include "views/SettingsView.h"
#include "views/SoundCenterControls.h"
#include "views/SoundSettingsView.h"

#include <memory>

void wireSettingsWindows(AppDelegate &delegate, SettingsWindowsWiring wiring)
{
    // The callbacks run after this function has returned, so they hold a share of the wiring
    // instead of a reference to the parameter.
    auto w = std::make_shared<SettingsWindowsWiring>(std::move(wiring));
    // One adapter for both windows; it goes with the sound center.
    auto *controls = new SoundCenterControls(w->sound, &w->sound);
    QObject::connect(&w->appearanceChanges, &AppearanceNotifier::changed, &SettingsAppearance::instance(),
                     &SettingsAppearance::notify);
    AppDelegate *d = &delegate;
    auto dark = [w] { return resolvedDark(w->settings, w->appearance); };
    // Owned by the sound center, not by a window, so closing the settings does not destroy it.
    auto *remote = new RemoteInstall(w->setup, &w->sound);

    delegate.createSettingsWindow = [w, d, controls, dark, remote]() -> QWidget * {
        SettingsViewDeps deps;
        deps.settings = &w->settings;
        // Read when the window is built, not at wiring time.
        deps.model = d->model();
        deps.setup = &w->setup;
        deps.remoteInstall = remote;
        // Null both when no getter was given and when the getter has no checker yet.
        deps.updates = w->updates ? w->updates() : nullptr;
        deps.sound = controls;
        deps.cloudAvailable = w->cloudAvailable;
        SettingsActions &a = deps.actions;
        a.dark = dark;
        a.applyTheme = [d] { d->applyTheme(); };
        a.syncTheme = [d] { d->syncTheme(); };
        a.showSounds = [d] { d->showSounds(); };
        a.setWidget = [d](bool on) { d->setWidget(on); };
        a.togglePinned = [d] { d->togglePinned(); };
        a.setAnchorKey = [d](const QString &key) { d->setAnchorKey(key); };
        a.setLoginItem = [d](bool on) { return d->setLoginItem(on); };
        a.loginEnabled = [d] { return d->loginEnabled(); };
        a.loginNeedsApproval = [d] { return d->loginNeedsApproval(); };
        a.openLoginItemsSettings = [w] { w->login.openSystemSettings(); };
        // Every setup dialog but removal belongs to the main window, wherever it was asked for.
        a.runSetupFromSettings = [w, d](bool update) {
            SetupPrompts::runSetupFromSettings(d->mainWindow(), w->setup, update);
        };
        // Both windows are looked up at the click, so the sheet goes on whichever exists then.
        a.confirmUninstall = [w, d] { SetupPrompts::confirmUninstall(d->settingsWindow(), d->mainWindow(), w->setup); };
        a.restartService = [w] { w->service.restart(); };
        a.installOnMachine = [d, remote](const QString &destination) {
            SetupPrompts::installOnMachine(d->settingsWindow(), *remote, d->model(), destination);
        };
        a.setAnswerPermissions = [d](bool on) { d->permissionAnswers()->setEnabled(on); };
        a.desktopHelperStatus = w->desktopHelperStatus;
        a.installDesktopHelper = w->installDesktopHelper;
        return new SettingsView(std::move(deps));
    };

    delegate.createSoundsWindow = [w, d, controls, dark]() -> QWidget * {
        SoundSettingsDeps deps;
        deps.center = controls;
        deps.model = d->model();
        deps.settings = &w->settings;
        deps.dark = dark;
        deps.openNotificationSettings = w->openNotificationSettings;
        return new SoundSettingsView(std::move(deps));
    };
}
