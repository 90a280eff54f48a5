#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/Migration.h"
#include "app/SettingsStore.h"
#include "app/SetupPrompts.h"
#include "alerts/SoundCenter.h"
#include "cloud/CloudPublisher.h"
#include "platform/LazySpeechSynthesizer.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/FreedesktopSoundTheme.h"
#include "platform/linux/QtAudioPlayer.h"
#include "platform/linux/QtSpeechSynthesizer.h"
#include "platform/linux/SystemdServiceControl.h"
#include "platform/linux/X11FrontmostApp.h"
#include "platform/LinkOpener.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/LinuxChatFocus.h"
#include "platform/linux/MessageBoxUpdateAlerts.h"
#include "platform/linux/NoEntitlements.h"
#include "platform/linux/NoKeyValueStore.h"
#include "platform/linux/PortalAppearance.h"
#include "platform/linux/PortalAppearanceNotifier.h"
#include "platform/linux/XdgAutostart.h"
#include "setup/Setup.h"
#include "updates/UpdateChecker.h"
#include "views/SettingsWindows.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QSettings>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setOrganizationName(QStringLiteral("Varnel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Varnel"));
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("varnel"));
    // The status item and the floating panel stay when the main window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // Starting Varnel again brings the running one forward.
    DBusSingleInstance instance;
    if (!instance.claim())
        return 0;

    // The service address (VARNEL_BASE) is read on first use; the settings may live elsewhere
    // for a test run.
    useSettingsRootFromEnvironment();
    std::unique_ptr<QSettings> settings = openAppSettings();

    // Once: carry the former edition's window frames and widget switches over.
    {
        std::unique_ptr<QSettings> former = openFormerSettings();
        migrateFormerSettings(*settings, former.get());
    }

    PortalAppearance appearance;
    PortalAppearanceNotifier appearanceChanges;
    XdgAutostart login;
    DesktopUrlOpener desktopOpener;
    // Every chat link goes through here: Varnel's own links focus the chat's pane or window,
    // everything else goes to the desktop's handler.
    LinuxChatFocus chatFocus;
    LinkOpener opener(chatFocus, desktopOpener);
    installFocusSchemeHandler(opener);
    NoKeyValueStore cloudStore;
    NoEntitlements entitlements;
    SystemdServiceControl serviceControl;

    // The sound center and its platform services outlive the delegate: the windows the delegate
    // owns talk to them until the very end.
    DBusNotificationCenter notifications;
    notifications.setDesktopEntry(QStringLiteral("varnel"));
    QtAudioPlayer audio;
    LazySpeechSynthesizer speech([] { return std::make_unique<QtSpeechSynthesizer>(); });
    X11FrontmostApp frontmost;
    FreedesktopSoundTheme systemSounds;
    SoundPlatform soundPlatform;
    soundPlatform.notifications = &notifications;
    soundPlatform.audio = &audio;
    soundPlatform.speech = &speech;
    soundPlatform.frontmost = &frontmost;
    soundPlatform.systemSounds = &systemSounds;
    soundPlatform.openUrl = [&opener](const QUrl &url) { return opener.open(url); };
    SoundCenterEnvironment soundEnvironment;
    soundEnvironment.settings = settings.get();
    SoundCenter sound(soundPlatform, soundEnvironment);

    AppDelegate delegate(*settings, PlatformServices{appearance, appearanceChanges, login, opener});

    // The parts around the shell plug in before launch, since the menus are built once there.
    delegate.sound.start = [&sound] { sound.start(); };
    delegate.sound.active = [&sound] { return sound.active(); };
    delegate.sound.snoozeText = [&sound] { return sound.snoozeText(); };
    delegate.sound.snooze = [&sound](int minutes) { sound.snooze(minutes); };
    delegate.sound.snoozeUntilMorning = [&sound] { sound.snoozeUntilMorning(); };
    delegate.sound.unsnooze = [&sound] { sound.unsnooze(); };
    delegate.sound.handle = [&sound](bool online, const ChatSnaps &chats, const LimitSnaps &limits) {
        sound.handle(online, chats, limits);
    };
    QObject::connect(&sound, &SoundCenter::prefsChanged, &delegate, &AppDelegate::soundPrefsChanged);

    Setup &setup = Setup::shared();
    delegate.offerSetup = [&setup, &settings](QWidget *window, std::function<void()> then) {
        SetupPrompts::offerSetup(window, setup, *settings, std::move(then));
    };

    CloudPublisher publisher(cloudStore, entitlements, *settings, QDir::homePath());
    delegate.publish = [&publisher](const Rows &rows, const Limits &limits) {
        publisher.publish(rows, limits, QDateTime::currentDateTime());
    };

    // Created at its launch step, when the main window its alerts centre on exists.
    std::unique_ptr<MessageBoxUpdateAlerts> updateAlerts;
    std::unique_ptr<UpdateChecker> updates;
    delegate.startUpdates = [&] {
        updateAlerts = std::make_unique<MessageBoxUpdateAlerts>(delegate.mainWindow(), [&delegate] { delegate.showMain(); });
        updates = std::make_unique<UpdateChecker>(*settings, *updateAlerts, opener);
        updates->start();
    };
    delegate.checkForUpdates = [&updates](bool manual) {
        if (updates)
            updates->check(manual);
    };

    wireSettingsWindows(delegate, SettingsWindowsWiring{*settings, appearance, appearanceChanges, login,
                                                        serviceControl, setup, sound,
                                                        [&updates] { return updates.get(); },
                                                        publisher.available(), {}});

    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, &AppDelegate::applicationShouldHandleReopen);
    delegate.applicationDidFinishLaunching();
    const int status = app.exec();
    // The checker and its alerts go before the window they point at.
    updates.reset();
    updateAlerts.reset();
    return status;
}
