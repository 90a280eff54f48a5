#pragma once

#include "views/SettingsHost.h"

#include <QString>

#include <functional>

class AppDelegate;
class AppearanceNotifier;
class LoginItem;
class QSettings;
class ServiceControl;
class Setup;
class SoundCenter;
class SystemAppearance;
class UpdateChecker;

// What the two settings windows are built from. Every reference must outlive the delegate's
// windows (main() keeps them all for the whole run).
struct SettingsWindowsWiring {
    QSettings &settings;
    SystemAppearance &appearance;
    // The desktop's look changed: both windows follow.
    AppearanceNotifier &appearanceChanges;
    LoginItem &login;
    ServiceControl &service;
    Setup &setup;
    SoundCenter &sound;
    // The update checker, once it exists (it is made at its own launch step).
    std::function<UpdateChecker *()> updates;
    // CloudPublisher::available().
    bool cloudAvailable = false;
    // Opens the desktop's notification settings; unset: "Apri Notifiche" is not offered.
    std::function<void()> openNotificationSettings;
    // The desktop's helper (GNOME Shell's extension); unset where none is needed.
    std::function<DesktopHelperStatus()> desktopHelperStatus = {};
    std::function<QString()> installDesktopHelper = {};
};

// Gives the delegate its createSettingsWindow and createSoundsWindow. Call before
// applicationDidFinishLaunching(), since the menus are built there.
void wireSettingsWindows(AppDelegate &delegate, SettingsWindowsWiring wiring);
