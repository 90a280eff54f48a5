#include "app/DesktopApp.h"

#include "app/MainWindow.h"
#include "app/Migration.h"
#include "app/PageHost.h"
#include "app/QtTranslations.h"
#include "app/SettingsStore.h"
#include "app/SettingsWindows.h"
#include "app/SetupPrompts.h"
#include "app/TrayHostNotice.h"
#include "platform/linux/GnomeShellExtension.h"
#include "platform/linux/GnomeShellWindows.h"
#include "setup/ResourcesFolder.h"
#include "platform/linux/KWinAllDesktops.h"
#include "platform/linux/KWinWindows.h"
#include "platform/linux/SwayAllDesktops.h"
#include "platform/linux/SwayWindows.h"
#include "setup/Setup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QMessageBox>
#include <QSystemTrayIcon>

namespace {

std::unique_ptr<QSettings> openSettings()
{
    // The settings may live elsewhere for a test run.
    useSettingsRootFromEnvironment();
    std::unique_ptr<QSettings> settings = openAppSettings();
    // Once: carry the former edition's window frames and widget switches over.
    std::unique_ptr<QSettings> former = openFormerSettings();
    migrateFormerSettings(*settings, former.get());
    return settings;
}

// The compositor of a Wayland session, picked from the session's environment: the chat's terminal
// may be a Wayland window, which only the compositor can tell about and raise. None on X11.
std::unique_ptr<CompositorWindows> sessionCompositor()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    if (const QString sway = qEnvironmentVariable("SWAYSOCK"); !sway.isEmpty())
        return std::make_unique<SwayWindows>(sway);
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    if (desktops.contains(QLatin1String("KDE"), Qt::CaseInsensitive))
        return std::make_unique<KWinWindows>();
    if (desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        return std::make_unique<GnomeShellWindows>();
    return nullptr;
}

} // namespace

void DesktopApp::nameApplication()
{
    QApplication::setApplicationName(QStringLiteral("Varnel"));
    QApplication::setOrganizationName(QStringLiteral("Varnel"));
    // No display name: with one, Qt adds " — Varnel" to every window title ("Impostazioni",
    // "Suoni") as the window manager sees it.
    QApplication::setApplicationVersion(QStringLiteral(VARNEL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("varnel"));
}

void DesktopApp::chooseRendering()
{
    // The web view draws through Qt Quick, whose OpenGL path loads a GL driver (on many machines
    // Mesa's software one, LLVM and all: some 60 MB) into a program that mostly waits in the tray.
    // Nothing else here draws with OpenGL, and the page gains nothing from it: Qt Quick's software
    // renderer shows it, and the X connection needs no GL. A choice made in the environment stands.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // The main window holds the page's window from another process, and the floating panel
    // places itself on the screen: both need X11, which a Wayland session offers too (XWayland).
    // A QT_QPA_PLATFORM=wayland in the user's environment is meant for other programs (it left
    // the dashboard blank and the bar an ordinary window): only Varnel's own setting overrides.
    if (const QByteArray own = qgetenv("VARNEL_QPA_PLATFORM"); !own.isEmpty())
        qputenv("QT_QPA_PLATFORM", own);
    else if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

DesktopApp::DesktopApp()
    : m_settings(openSettings()),
      m_compositor(sessionCompositor()),
      m_opener(m_chatFocus, m_desktopOpener),
      m_audio(m_soundModule),
      m_speech([this] { return m_soundModule.speechSynthesizer(); })
{
    if (loadQtTranslations(m_qtTexts, interfaceLanguage()))
        QCoreApplication::installTranslator(&m_qtTexts);
    installFocusSchemeHandler(m_opener);
    m_chatFocus.setCompositor(m_compositor.get());
    m_chatPresence.setCompositor(m_compositor.get());
    if (auto *sway = dynamic_cast<SwayWindows *>(m_compositor.get()))
        m_allDesktops = std::make_unique<SwayAllDesktops>(*sway);
    else if (auto *kwin = dynamic_cast<KWinWindows *>(m_compositor.get()))
        m_allDesktops = std::make_unique<KWinAllDesktops>(*kwin);
    else
        m_allDesktops = std::make_unique<X11AllDesktops>();
    m_notifications.setDesktopEntry(QStringLiteral("varnel"));

    SoundPlatform soundPlatform;
    soundPlatform.notifications = &m_notifications;
    soundPlatform.audio = &m_audio;
    soundPlatform.speech = &m_speech;
    soundPlatform.frontmost = &m_frontmost;
    soundPlatform.presence = &m_chatPresence;
    soundPlatform.systemSounds = &m_systemSounds;
    soundPlatform.openUrl = [this](const QUrl &url) { return m_opener.open(url); };
    SoundCenterEnvironment soundEnvironment;
    soundEnvironment.settings = m_settings.get();
    m_sound = std::make_unique<SoundCenter>(soundPlatform, soundEnvironment);

    m_delegate = std::make_unique<AppDelegate>(
        *m_settings, PlatformServices{m_appearance, m_appearanceChanges, m_login, m_opener, m_allDesktops.get()});
    AppDelegate &delegate = *m_delegate;
    SoundCenter &sound = *m_sound;
    // How long the hidden main window keeps its page, shortened for a benchmark or a test run.
    if (const int discardMs = qEnvironmentVariableIntValue("VARNEL_PAGE_DISCARD_MS"); discardMs > 0)
        delegate.host()->setDiscardDelay(discardMs);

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
    PermissionAnswers *answers = delegate.permissionAnswers();
    QObject::connect(&sound.banners(), &AlertBanners::permissionAnswered, answers,
                     [answers](const QString &requestId, bool allow, const QStringList &texts) {
                         answers->answer(requestId, allow, PermissionAnswers::Origin::Banner, texts);
                     });

    Setup &setup = Setup::shared();
    delegate.offerSetup = [&setup, this](QWidget *window, std::function<void()> then) {
        SetupPrompts::offerSetup(window, setup, *m_settings, std::move(then));
    };

    m_publisher = std::make_unique<CloudPublisher>(m_cloudStore, m_entitlements, *m_settings, QDir::homePath());
    delegate.publish = [this](const Rows &rows, const Limits &limits) {
        m_publisher->publish(rows, limits, QDateTime::currentDateTime());
    };

    delegate.startUpdates = [this] {
        m_updateAlerts = std::make_unique<MessageBoxUpdateAlerts>(m_delegate->mainWindow(),
                                                                  [this] { return m_delegate->bringForward(); });
        m_updates = std::make_unique<UpdateChecker>(*m_settings, *m_updateAlerts, m_opener);
        m_updates->start();
    };
    delegate.checkForUpdates = [this](bool manual) {
        if (m_updates)
            m_updates->check(manual);
    };

    SettingsWindowsWiring settingsWiring{*m_settings, m_appearance, m_appearanceChanges, m_login,
                                         m_serviceControl, setup, sound,
                                         [this] { return m_updates.get(); },
                                         m_publisher->available(), {}, {}, {}};
    // On GNOME the settings window explains Varnel's Shell extension and installs it.
    if (auto *shell = dynamic_cast<GnomeShellWindows *>(m_compositor.get())) {
        settingsWiring.desktopHelperStatus = [shell] {
            const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            const GnomeShellExtension::State state = GnomeShellExtension::state(shell->extensionRunning(), env);
            const std::optional<QString> resources = applicationResourcesDir();
            const bool shipped = resources && !GnomeShellExtension::shippedFolder(*resources).isEmpty();
            return DesktopHelperStatus{QStringLiteral("GNOME Shell"), GnomeShellExtension::explanation(state),
                                       shipped && state == GnomeShellExtension::State::Missing};
        };
        settingsWiring.installDesktopHelper = [] {
            const std::optional<QString> resources = applicationResourcesDir();
            return GnomeShellExtension::install(resources ? GnomeShellExtension::shippedFolder(*resources) : QString(),
                                                QProcessEnvironment::systemEnvironment());
        };
    }
    wireSettingsWindows(delegate, std::move(settingsWiring));
}

DesktopApp::~DesktopApp() = default;

void DesktopApp::launch()
{
    m_delegate->applicationDidFinishLaunching();
    // Once, on a desktop that shows no status icons: how Varnel is reached without its own.
    if (const std::optional<QString> note = TrayHostNotice::take(
            *m_settings, qEnvironmentVariable("XDG_CURRENT_DESKTOP"), QSystemTrayIcon::isSystemTrayAvailable())) {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Varnel"), *note, QMessageBox::Ok);
        box->setObjectName(QStringLiteral("trayHostNotice"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    }
}
