#pragma once

#include "app/StatusTitle.h"
#include "app/ThemePalette.h"
#include "model/PermissionAnswers.h"
#include "model/Row.h"
#include "model/Snapshots.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QMenu>
#include <QMessageBox>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QUrl>

#include <functional>
#include <optional>

class AllDesktops;
class AppMenus;
class AppWindows;
class AppearanceNotifier;
class LoginItem;
class LoginPrompt;
class MainWindow;
class PanelController;
class Model;
class StatusItem;
class QAction;
class QSettings;
class QWidget;
class SystemAppearance;
class UrlOpener;
class PageHost;

// The platform services the shell talks to; main() passes the real ones, tests the fakes.
struct PlatformServices {
    SystemAppearance &appearance;
    AppearanceNotifier &appearanceChanges;
    LoginItem &login;
    UrlOpener &opener;
    // Keeps the floating panel on every virtual desktop; none: it stays where the desktop puts it.
    AllDesktops *allDesktops = nullptr;
};

// The sound center as the shell sees it. Wired by main() once the sound center exists; while
// `start` is unset the shell has no snooze menu and the page hears that alerts are off.
struct SoundCenterSeam {
    std::function<void()> start;
    std::function<bool()> active;  // alerts enabled (the preferences' master switch)
    std::function<std::optional<QString>()> snoozeText;
    std::function<void(int minutes)> snooze;
    std::function<void()> snoozeUntilMorning;
    std::function<void()> unsnooze;
    std::function<void(bool online, const ChatSnaps &, const LimitSnaps &)> handle;
};

// The application's spine and its composition root: owns the model, the page host, the main
// window, the menus (AppMenus), the status item (StatusItem), the other windows (AppWindows) and
// the login question (LoginPrompt) for the life of the process, builds them in a fixed order at
// launch and answers the menus and the application's lifecycle. Everything runs on the main thread.
//
// Parts that arrive later plug in through the public seams below; set them before
// applicationDidFinishLaunching(), since the menus are built once, there. A menu item whose
// seam is unset is left out rather than doing nothing.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Starts loading the dashboard page (`pageUrl`, the service's "/" by default) at once.
    AppDelegate(QSettings &settings, PlatformServices platform, const QUrl &pageUrl = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // --- Seams for the parts that arrive later -------------------------------------------------
    SoundCenterSeam sound;
    // The setup offer; it calls `then` when it is done (also when it had nothing to offer).
    std::function<void(QWidget *parent, std::function<void()> then)> offerSetup;
    // The general and the sound settings windows, each created on the first request.
    std::function<QWidget *()> createSettingsWindow;
    std::function<QWidget *()> createSoundsWindow;
    // The update checker.
    std::function<void()> startUpdates;
    std::function<void(bool manual)> checkForUpdates;
    // The phone-widget publisher, after every usable poll.
    std::function<void(const Rows &, const Limits &)> publish;

    // --- Launch and lifecycle -------------------------------------------------------------------
    void applicationDidFinishLaunching();
    // Clicking the tray icon is this platform's reopen: the main window comes back.
    void applicationShouldHandleReopen();

    // --- Operations other parts call --------------------------------------------------------
    void showMain();
    // Brings the application forward for an alert without burying the window the user works in:
    // that window stays on top and is answered; with none of ours in front, the main window
    // comes and is answered.
    QWidget *bringForward();
    void showSettings();
    void showSounds();
    void applyTheme();
    void syncTheme();
    void soundPrefsChanged();
    void reload();
    void checkUpdates();
    // "Nascondi Varnel": every window goes; they come back with the next window asked for.
    void hideApplication();
    // "Esci". Windows get closed on the way out; a question closed that way was not answered.
    void quit();

    void updateStatusItem();
    void updateSnoozeItem();

    // The floating panel (see PanelController).
    void updatePanel();
    void resizePanel(bool slim);
    void setWidget(bool on);
    void toggleWidget();
    void togglePinned();
    void setAnchorKey(const QString &key);
    // Whether the main window is in front: shown, not miniaturised, not hidden, application active.
    bool mainInFront() const;

    // The login item.
    std::optional<QString> setLoginItem(bool on);
    bool loginEnabled() const;
    bool loginNeedsApproval() const;
    void askLoginItem();

    // --- What the shell holds -----------------------------------------------------------------
    Model *model() const { return m_model; }
    // Answering Claude Code's permission requests from Varnel: the switch, the gate and the
    // answers of the bar, the page and the banners. The service is told again whenever it comes
    // online.
    PermissionAnswers *permissionAnswers() const { return m_answers; }
    PageHost *host() const { return m_host; }
    MainWindow *mainWindow() const { return m_main; }
    QSystemTrayIcon *statusItem() const;
    QMenu *statusMenu();
    QMenuBar *mainMenu() const;
    QWidget *settingsWindow() const;
    QWidget *soundsWindow() const;
    QMessageBox *openSheet() const;
    const StatusTitle &statusTitleShown() const;
    bool pinned() const;
    bool widgetEnabled() const;
    QString anchor() const;
    PanelController *panel() const { return m_panel; }
    // Delay of the first-run prompts after launch.
    void setFirstRunDelay(int ms) { m_firstRunDelayMs = ms; }

Q_SIGNALS:
    // Each launch step as it completes, in order: "applyTheme", "observeAppearance",
    // "buildMenu", "mainWindow", "panel", "statusItem", "model", "showMain", "updatePanel",
    // "updateStatusItem", "firstRunPrompts". Steps of parts that are not wired emit nothing.
    void launchStep(const QString &step);

private:
    void createMainWindow();
    void createStatusItem();
    void readStatusInk();
    void firstRunPrompts();
    bool currentDark() const;

    QSettings &m_settings;
    PlatformServices m_platform;
    Model *m_model = nullptr;
    PermissionAnswers *m_answers = nullptr;
    PageHost *m_host = nullptr;
    MainWindow *m_main = nullptr;
    PanelController *m_panel = nullptr;
    AppWindows *m_windows = nullptr;
    AppMenus *m_menus = nullptr;
    StatusItem *m_statusItem = nullptr;
    // The status item's ink (see readStatusInk): light digits, and a halo around them.
    bool m_statusInkLight = false;
    bool m_statusInkHaloed = false;
    LoginPrompt *m_login = nullptr;
    ThemePalette m_palette;
    bool m_quitting = false;
    int m_firstRunDelayMs = 700;
};
