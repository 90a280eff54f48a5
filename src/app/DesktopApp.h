#pragma once

#include "alerts/SoundCenter.h"
#include "app/AppDelegate.h"
#include "cloud/CloudPublisher.h"
#include "platform/BackgroundSpeechSynthesizer.h"
#include "platform/LinkOpener.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/DesktopUrlOpener.h"
#include "platform/linux/FreedesktopSoundTheme.h"
#include "platform/linux/LinuxChatFocus.h"
#include "platform/linux/LinuxChatPresence.h"
#include "platform/linux/NoEntitlements.h"
#include "platform/linux/NoKeyValueStore.h"
#include "platform/linux/OnDemandAudioPlayer.h"
#include "platform/linux/PortalAppearance.h"
#include "platform/linux/PortalAppearanceNotifier.h"
#include "platform/linux/SoundModule.h"
#include "platform/linux/CompositorWindows.h"
#include "platform/linux/SystemdServiceControl.h"
#include "platform/linux/X11AllDesktops.h"
#include "platform/linux/X11FrontmostApp.h"
#include "platform/linux/XdgAutostart.h"
#include "updates/UpdateChecker.h"
#include "views/MessageBoxUpdateAlerts.h"

#include <QSettings>
#include <QTranslator>

#include <memory>

// The whole application as it runs on the desktop: every real platform service, the sound
// center, the phone-widget publisher, the update checker and the delegate, wired together.
// main() makes one; the end-to-end test makes the very same one in its own process.
//
// Needs the QApplication (named, with quit-on-last-window-closed off) to exist first. The
// service address (VARNEL_BASE) and the settings root (VARNEL_SETTINGS_DIR) come from the
// environment, as for a run by hand.
class DesktopApp {
public:
    // The application's names as the desktop sees them (settings folder, bus name, launcher
    // entry, version). main() calls it right after making the QApplication.
    static void nameApplication();
    // How the windows are drawn, and on which windowing system: X11 (XWayland under a Wayland
    // session) whatever QT_QPA_PLATFORM says, unless VARNEL_QPA_PLATFORM names another; before
    // the QApplication is made (main() and the tests that run the application as it ships).
    static void chooseRendering();

    DesktopApp();
    ~DesktopApp();
    DesktopApp(const DesktopApp &) = delete;
    DesktopApp &operator=(const DesktopApp &) = delete;

    // Builds the windows, the status item and the panel, and starts polling.
    void launch();

    AppDelegate &delegate() { return *m_delegate; }
    SoundCenter &sound() { return *m_sound; }
    OnDemandAudioPlayer &audio() { return m_audio; }
    LinkOpener &opener() { return m_opener; }
    QSettings &settings() { return *m_settings; }

private:
    // Declared in the order they are made; they go in the reverse order, so everything
    // outlives what talks to it.
    // Qt's own texts (standard buttons, the file dialog) in the interface's language.
    QTranslator m_qtTexts;
    std::unique_ptr<QSettings> m_settings;
    PortalAppearance m_appearance;
    PortalAppearanceNotifier m_appearanceChanges;
    XdgAutostart m_login;
    DesktopUrlOpener m_desktopOpener;
    // The Wayland compositor's own view of the windows (sway, KWin, GNOME Shell), when the
    // session runs under one; null on X11.
    std::unique_ptr<CompositorWindows> m_compositor;
    // Every chat link goes through here: Varnel's own links focus the chat's pane or window,
    // everything else goes to the desktop's handler.
    LinuxChatFocus m_chatFocus;
    LinkOpener m_opener;
    NoKeyValueStore m_cloudStore;
    NoEntitlements m_entitlements;
    SystemdServiceControl m_serviceControl;
    // The floating panel's way onto every desktop, the compositor's own when it needs one.
    std::unique_ptr<AllDesktops> m_allDesktops;

    // The sound center and its platform services outlive the delegate: the windows the delegate
    // owns talk to them until the very end.
    DBusNotificationCenter m_notifications;
    // Sound and speech come with the sound module, loaded when first wanted.
    SoundModule m_soundModule;
    OnDemandAudioPlayer m_audio;
    BackgroundSpeechSynthesizer m_speech;
    X11FrontmostApp m_frontmost;
    LinuxChatPresence m_chatPresence;
    FreedesktopSoundTheme m_systemSounds;
    std::unique_ptr<SoundCenter> m_sound;

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<CloudPublisher> m_publisher;
    // Made at their launch step, when the main window their alerts centre on exists; they go
    // before that window.
    std::unique_ptr<MessageBoxUpdateAlerts> m_updateAlerts;
    std::unique_ptr<UpdateChecker> m_updates;
};
