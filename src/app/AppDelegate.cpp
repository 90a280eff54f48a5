#include "app/AppDelegate.h"

#include "app/AppMenus.h"
#include "app/AppWindows.h"
#include "app/LoginPrompt.h"
#include "app/MainWindow.h"
#include "app/PageHost.h"
#include "app/PanelController.h"
#include "app/StatusItem.h"
#include "appearance/Theme.h"
#include "config/SettingsKeys.h"
#include "model/Model.h"
#include "model/ServiceAddress.h"
#include "platform/AppearanceNotifier.h"
#include "platform/LoginItem.h"
#include "platform/SystemAppearance.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSettings>
#include <QTimer>

AppDelegate::AppDelegate(QSettings &settings, PlatformServices platform, const QUrl &pageUrl, QObject *parent)
    : QObject(parent), m_settings(settings), m_platform(platform)
{
    // Closing the last window leaves the application running with its status item and panel.
    QApplication::setQuitOnLastWindowClosed(false);

    m_model = new Model(this);
    m_answers = new PermissionAnswers(m_settings, QDir::homePath(), this);
    // The service forgets nothing on its own, but it may have been reinstalled or its switch
    // removed meanwhile: it hears the user's choice each time it comes online.
    connect(m_model, &Model::onlineChanged, this, [this] {
        if (m_model->online())
            m_answers->tellService();
    });
    // The answered request leaves the chat at the next poll: it comes at once.
    connect(m_answers, &PermissionAnswers::answered, m_model, &Model::refresh);
    PageHost::Inputs inputs;
    inputs.soundActive = [this] { return sound.active ? sound.active() : false; };
    inputs.palette = [this] { return chosenPalette(m_settings); };
    m_host = new PageHost(pageUrl.isEmpty() ? serviceUrl(QStringLiteral("/")) : pageUrl, currentDark(),
                         m_platform.opener, std::move(inputs), this);
    connect(m_host, &PageHost::soundsRequested, this, &AppDelegate::showSounds);
    connect(m_host, &PageHost::permissionAnswered, m_answers,
            [this](const QString &requestId, bool allow, const QStringList &answers) {
        m_answers->answer(requestId, allow, PermissionAnswers::Origin::Page, answers);
    });
    connect(m_host, &PageHost::replyRequested, m_answers, [this](const QString &chatId, const QString &text) {
        QPointer<PageHost> host(m_host);
        m_answers->reply(chatId, text, PermissionAnswers::Origin::Page, [host, chatId](bool typed, const QString &why) {
            if (!host)
                return;
            // Every value as a JSON literal: the service's words reach the page as text.
            const QByteArray args = QJsonDocument(QJsonArray{chatId, typed, why}).toJson(QJsonDocument::Compact);
            host->runJavaScript(QStringLiteral("window.varnelReplied && window.varnelReplied.apply(null, %1)")
                                    .arg(QString::fromUtf8(args)));
        });
    });

    // The panel's switches ("pinned", "widgetEnabled", "anchor") are read here; its windows are
    // built at launch.
    PanelHooks panelHooks;
    panelHooks.mainInFront = [this] { return mainInFront(); };
    panelHooks.showMain = [this] { showMain(); };
    panelHooks.showSettings = [this] { showSettings(); };
    panelHooks.dark = [this] { return currentDark(); };
    panelHooks.allDesktops = m_platform.allDesktops;
    panelHooks.answerPermission = [this](const QString &requestId, bool allow, const QStringList &answers) {
        m_answers->answer(requestId, allow, PermissionAnswers::Origin::Bar, answers);
    };
    panelHooks.reply = [this](const QString &chatId, const QString &text,
                              std::function<void(bool, const QString &)> done) {
        m_answers->reply(chatId, text, PermissionAnswers::Origin::Bar, std::move(done));
    };
    m_panel = new PanelController(m_settings, *m_model, m_platform.opener, std::move(panelHooks), this);

    m_windows = new AppWindows(*m_host, [this] { updatePanel(); }, this);
    m_menus = new AppMenus(*this, this);
    m_statusItem = new StatusItem(this);
    connect(m_statusItem, &StatusItem::clicked, this, &AppDelegate::applicationShouldHandleReopen);
    m_login = new LoginPrompt(m_settings, m_platform.login, [this] { return m_quitting; }, this);
}

AppDelegate::~AppDelegate()
{
    // The main window is hidden while every part of it is whole: destroyed while shown, it would
    // hide itself half taken down, and its deactivation would reach parts already gone.
    if (m_main)
        m_main->hide();
    // The panel's bar watches the model: it goes first.
    delete m_panel;
    m_panel = nullptr;
    delete m_login;
    m_login = nullptr;
    delete m_windows;
    m_windows = nullptr;
    // The web view lives inside the main window; the host takes it down before the window goes.
    delete m_host;
    m_host = nullptr;
    delete m_main;
    // The menu bar went with the main window, if it had one; the status menu goes here.
    delete m_menus;
    m_menus = nullptr;
}

bool AppDelegate::currentDark() const
{
    return resolvedDark(m_settings, m_platform.appearance);
}

// --- Launch ------------------------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching()
{
    applyTheme();
    Q_EMIT launchStep(QStringLiteral("applyTheme"));

    // The reaction is posted, so a burst of notifications settles before the page is told.
    connect(&m_platform.appearanceChanges, &AppearanceNotifier::changed, this, &AppDelegate::syncTheme,
            Qt::QueuedConnection);
    Q_EMIT launchStep(QStringLiteral("observeAppearance"));

    m_menus->buildMenuBar();
    Q_EMIT launchStep(QStringLiteral("buildMenu"));

    createMainWindow();
    Q_EMIT launchStep(QStringLiteral("mainWindow"));

    m_panel->setUp();
    m_panel->addWidgetButton(m_main);
    // The widget button made the menu bar taller: the default frame is worked out again with it.
    m_main->restoreFrame();
    Q_EMIT launchStep(QStringLiteral("panel"));

    createStatusItem();
    Q_EMIT launchStep(QStringLiteral("statusItem"));

    if (sound.start)
        sound.start();
    PollHooks hooks;
    hooks.publish = publish;
    hooks.soundActive = sound.active;
    hooks.handle = sound.handle;
    hooks.updateStatusItem = [this] { updateStatusItem(); };
    m_model->setHooks(std::move(hooks));
    m_model->start();
    m_model->followChanges();
    Q_EMIT launchStep(QStringLiteral("model"));
    if (startUpdates)
        startUpdates();

    showMain();
    Q_EMIT launchStep(QStringLiteral("showMain"));
    updatePanel();
    Q_EMIT launchStep(QStringLiteral("updatePanel"));
    updateStatusItem();
    Q_EMIT launchStep(QStringLiteral("updateStatusItem"));

    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { updatePanel(); });

    QTimer::singleShot(m_firstRunDelayMs, this, &AppDelegate::firstRunPrompts);
}

void AppDelegate::firstRunPrompts()
{
    Q_EMIT launchStep(QStringLiteral("firstRunPrompts"));
    QPointer<AppDelegate> self(this);
    auto then = [self] {
        if (self && !self->m_settings.value(SettingsKeys::firstRunDone).toBool())
            self->askLoginItem();
    };
    if (offerSetup)
        offerSetup(m_main, then);
    else
        then();
}

void AppDelegate::createMainWindow()
{
    m_main = new MainWindow(m_settings);
    if (QMenuBar *bar = m_menus->menuBar())
        m_main->setMenuBar(bar);
    m_main->setCentralWidget(m_host->view());
    m_main->setBackground(currentDark());
    m_main->restoreFrame();
    connect(m_main, &MainWindow::closed, this, [this] {
        // After the window has gone, so the panel sees it closed.
        QTimer::singleShot(0, this, &AppDelegate::updatePanel);
    });
    connect(m_main, &MainWindow::minimizedChanged, this, [this] { updatePanel(); });
    m_windows->setMain(m_main);
}

void AppDelegate::createStatusItem()
{
    m_statusItem->create(statusMenu());
    readStatusInk();
    updateStatusItem();
    m_statusItem->icon()->show();
}

void AppDelegate::applicationShouldHandleReopen()
{
    showMain();
}

// --- Windows -------------------------------------------------------------------------------------
// AppWindows keeps them; these are the delegate's face of it.

void AppDelegate::showMain()
{
    m_windows->showMain();
}

QWidget *AppDelegate::bringForward()
{
    return m_windows->bringForward();
}

void AppDelegate::showSettings()
{
    m_windows->showSettings(createSettingsWindow);
}

void AppDelegate::showSounds()
{
    m_windows->showSounds(createSoundsWindow);
}

QWidget *AppDelegate::settingsWindow() const
{
    return m_windows->settingsWindow();
}

QWidget *AppDelegate::soundsWindow() const
{
    return m_windows->soundsWindow();
}

void AppDelegate::quit()
{
    m_quitting = true;
    QCoreApplication::quit();
}

void AppDelegate::hideApplication()
{
    m_windows->hideApplication();
}

bool AppDelegate::mainInFront() const
{
    return m_windows->mainInFront();
}

// --- Theme ---------------------------------------------------------------------------------------

void AppDelegate::applyTheme()
{
    m_palette.apply(chosenTheme(m_settings));
    syncTheme();
}

void AppDelegate::syncTheme()
{
    const bool dark = currentDark();
    m_host->setLook(dark);
    if (m_main)
        m_main->setBackground(dark);
    if (m_panel)
        m_panel->syncTheme();
    if (m_statusItem->icon()) {
        readStatusInk();
        updateStatusItem();
    }
}

void AppDelegate::soundPrefsChanged()
{
    m_host->setLook(currentDark());
    updateSnoozeItem();
}

void AppDelegate::reload()
{
    m_host->load();
}

void AppDelegate::checkUpdates()
{
    if (checkForUpdates)
        checkForUpdates(true);
}

// --- Menus and the status item -------------------------------------------------------------------

QMenu *AppDelegate::statusMenu()
{
    return m_menus->statusMenu();
}

QMenuBar *AppDelegate::mainMenu() const
{
    return m_menus->menuBar();
}

void AppDelegate::updateSnoozeItem()
{
    m_menus->updateSnoozeItem();
}

QSystemTrayIcon *AppDelegate::statusItem() const
{
    return m_statusItem->icon();
}

const StatusTitle &AppDelegate::statusTitleShown() const
{
    return m_statusItem->title();
}

void AppDelegate::readStatusInk()
{
    // A light panel wants dark digits, a dark one light digits. The panel's own colour where the
    // desktop tells it (GNOME's top bar is dark under the light preference too); else the
    // preference, with a halo that keeps the digits apart from a panel of the other shade. Read
    // at the start and when the desktop's look changes, not at every poll.
    const std::optional<bool> panelDark = m_platform.appearance.statusPanelDark();
    m_statusInkLight = panelDark.value_or(m_platform.appearance.prefersDark());
    m_statusInkHaloed = !panelDark.has_value();
}

void AppDelegate::updateStatusItem()
{
    m_statusItem->setTitle(statusTitle(m_model->needsCount(), m_model->workingCount()), m_statusInkLight,
                           m_statusInkHaloed);
}

// --- Floating panel ------------------------------------------------------------------------------
// The panel controller owns the panel and its switches; these are the delegate's face of it.

void AppDelegate::updatePanel()
{
    m_panel->updatePanel();
}

void AppDelegate::resizePanel(bool slim)
{
    m_panel->resizePanel(slim);
}

void AppDelegate::setWidget(bool on)
{
    m_panel->setWidget(on);
}

void AppDelegate::toggleWidget()
{
    m_panel->toggleWidget();
}

void AppDelegate::togglePinned()
{
    m_panel->togglePinned();
}

void AppDelegate::setAnchorKey(const QString &key)
{
    m_panel->setAnchorKey(key);
}

bool AppDelegate::pinned() const
{
    return m_panel->pinned();
}

bool AppDelegate::widgetEnabled() const
{
    return m_panel->widgetEnabled();
}

QString AppDelegate::anchor() const
{
    return m_panel->anchor();
}

// --- Login item ----------------------------------------------------------------------------------

std::optional<QString> AppDelegate::setLoginItem(bool on)
{
    return m_login->setEnabled(on);
}

bool AppDelegate::loginEnabled() const
{
    return m_platform.login.enabled();
}

bool AppDelegate::loginNeedsApproval() const
{
    return m_platform.login.needsApproval();
}

void AppDelegate::askLoginItem()
{
    m_login->ask(m_main);
}

QMessageBox *AppDelegate::openSheet() const
{
    return m_login->sheet();
}
