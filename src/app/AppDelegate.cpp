#include "app/AppDelegate.h"

#include "alerts/PermissionBanner.h"
#include "app/MainWindow.h"
#include "app/PanelController.h"
#include "appearance/Theme.h"
#include "model/Model.h"
#include "model/ServiceAddress.h"
#include "platform/AppearanceNotifier.h"
#include "platform/LoginItem.h"
#include "platform/PlatformTexts.h"
#include "platform/SystemAppearance.h"
#include "web/WebHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>

#include <utility>

namespace {

// The look of native widgets when the user chose one explicitly.
QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x30), base(0x1e, 0x1f, 0x22), text(0xe8, 0xe8, 0xe8);
    const QColor disabled(0x80, 0x80, 0x80), highlight(0x2f, 0x7d, 0xd1);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(120));
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight.lighter(130));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QPalette lightPalette()
{
    return QApplication::style()->standardPalette();
}

// The status menu's anchors, in menu order.
const QList<std::pair<const char *, const char *>> kAnchors = {
    {"Libero (trascinabile)", "free"}, {"In alto a sinistra", "tl"}, {"In alto a destra", "tr"},
    {"In basso a sinistra", "bl"},     {"In basso a destra", "br"},
};

// The snooze choices: title and tag (minutes; 0 lifts the snooze, -1 means until 8 tomorrow).
const QList<std::pair<const char *, int>> kSnoozeChoices = {
    {"Riattiva i suoni", 0}, {"Per 30 minuti", 30}, {"Per 1 ora", 60}, {"Per 4 ore", 240},
    {"Fino a domattina alle 8", -1},
};

} // namespace

AppDelegate::AppDelegate(QSettings &settings, PlatformServices platform, const QUrl &pageUrl, QObject *parent)
    : QObject(parent), m_settings(settings), m_platform(platform)
{
    // Closing the last window leaves the application running with its status item and panel.
    QApplication::setQuitOnLastWindowClosed(false);

    m_model = new Model(this);
    m_answers = new PermissionAnswers(QDir::homePath(), this);
    // The service forgets nothing on its own, but it may have been reinstalled or its switch
    // removed meanwhile: it hears the user's choice each time it comes online.
    connect(m_model, &Model::onlineChanged, this, [this] {
        if (m_model->online())
            m_answers->setEnabled(answersPermissions());
    });
    // The answered request leaves the chat at the next poll: it comes at once.
    connect(m_answers, &PermissionAnswers::answered, m_model, &Model::refresh);
    WebHost::Inputs inputs;
    inputs.soundActive = [this] { return sound.active ? sound.active() : false; };
    inputs.palette = [this] { return chosenPalette(m_settings); };
    m_host = new WebHost(pageUrl.isEmpty() ? serviceUrl(QStringLiteral("/")) : pageUrl, currentDark(),
                         m_platform.opener, std::move(inputs), this);
    connect(m_host, &WebHost::soundsRequested, this, &AppDelegate::showSounds);
    connect(m_host, &WebHost::permissionAnswered, this, [this](const QString &requestId, bool allow) {
        answerPermission(requestId, allow, PermissionAnswers::Origin::Page);
    });

    // The panel's switches ("pinned", "widgetEnabled", "anchor") are read here; its windows are
    // built at launch.
    PanelHooks panelHooks;
    panelHooks.mainInFront = [this] { return mainInFront(); };
    panelHooks.showMain = [this] { showMain(); };
    panelHooks.showSettings = [this] { showSettings(); };
    panelHooks.dark = [this] { return currentDark(); };
    panelHooks.allDesktops = m_platform.allDesktops;
    panelHooks.answerPermission = [this](const QString &requestId, bool allow) {
        answerPermission(requestId, allow, PermissionAnswers::Origin::Bar);
    };
    m_panel = new PanelController(m_settings, *m_model, m_platform.opener, std::move(panelHooks), this);
}

AppDelegate::~AppDelegate()
{
    // The panel's bar watches the model: it goes first.
    delete m_panel;
    m_panel = nullptr;
    delete m_sheet;
    delete m_settingsWindow;
    delete m_soundsWindow;
    // The web view lives inside the main window; the host takes it down before the window goes.
    delete m_host;
    m_host = nullptr;
    delete m_main;
    delete m_menuBar;
    delete m_statusMenu;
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

    buildMenu();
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
        if (self && !self->m_settings.value(QStringLiteral("firstRunDone")).toBool())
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
    if (m_menuBar)
        m_main->setMenuBar(m_menuBar);
    m_main->setCentralWidget(m_host->view());
    m_main->setBackground(currentDark());
    m_main->restoreFrame();
    connect(m_main, &MainWindow::closed, this, [this] {
        // After the window has gone, so the panel sees it closed.
        QTimer::singleShot(0, this, &AppDelegate::updatePanel);
    });
    connect(m_main, &MainWindow::minimizedChanged, this, [this] { updatePanel(); });
}

void AppDelegate::createStatusItem()
{
    m_status = new QSystemTrayIcon(this);
    m_status->setContextMenu(statusMenu());
    connect(m_status, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            applicationShouldHandleReopen();
    });
    updateStatusItem();
    m_status->show();
}

void AppDelegate::applicationShouldHandleReopen()
{
    showMain();
}

// --- Windows -------------------------------------------------------------------------------------

void AppDelegate::showMain()
{
    if (!m_main)
        return;
    // After a long time hidden the page comes back before the window does.
    QPointer<AppDelegate> self(this);
    m_host->whenShowable([self] {
        if (self)
            self->presentMain();
    });
}

void AppDelegate::presentMain()
{
    unhideApplication();
    if (m_main->windowState() & Qt::WindowMinimized)
        m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    m_main->show();
    m_main->raise();
    m_main->activateWindow();
    updatePanel();
}

QWidget *AppDelegate::bringForward()
{
    QWidget *active = QApplication::activeWindow();
    for (QWidget *window : {m_settingsWindow.data(), m_soundsWindow.data(), static_cast<QWidget *>(m_main)}) {
        if (window && window == active && window->isVisible()) {
            window->raise();
            window->activateWindow();
            return window;
        }
    }
    showMain();
    return m_main;
}

QWidget *AppDelegate::bringWindow(QPointer<QWidget> &slot, const std::function<QWidget *()> &create)
{
    if (!slot) {
        if (!create)
            return nullptr;
        slot = create();
        if (!slot)
            return nullptr;
        // Kept for the life of the process; closing only hides it.
        slot->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    unhideApplication();
    slot->show();
    slot->setWindowState(slot->windowState() & ~Qt::WindowMinimized);
    slot->raise();
    slot->activateWindow();
    return slot;
}

void AppDelegate::showSettings()
{
    bringWindow(m_settingsWindow, createSettingsWindow);
}

void AppDelegate::showSounds()
{
    bringWindow(m_soundsWindow, createSoundsWindow);
}

void AppDelegate::quit()
{
    m_quitting = true;
    QCoreApplication::quit();
}

void AppDelegate::hideApplication()
{
    m_appHidden = true;
    // What is on screen now comes back with the application; a window already closed stays so.
    m_hiddenWindows.clear();
    for (QWidget *window : {static_cast<QWidget *>(m_main), m_settingsWindow.data(), m_soundsWindow.data()}) {
        if (window && window->isVisible()) {
            m_hiddenWindows.append(window);
            window->hide();
        }
    }
    updatePanel();
}

void AppDelegate::unhideApplication()
{
    if (!m_appHidden)
        return;
    m_appHidden = false;
    // In the order they were hidden; the window asked for is raised over them afterwards.
    const QList<QPointer<QWidget>> windows = std::exchange(m_hiddenWindows, {});
    for (const QPointer<QWidget> &window : windows)
        if (window)
            window->show();
}

// --- Theme ---------------------------------------------------------------------------------------

void AppDelegate::applyTheme()
{
    const QString theme = chosenTheme(m_settings);
    static QPalette systemPalette = QApplication::palette();
    if (theme == QLatin1String("dark")) {
        QApplication::setPalette(darkPalette());
        m_paletteOverridden = true;
    } else if (theme == QLatin1String("light")) {
        QApplication::setPalette(lightPalette());
        m_paletteOverridden = true;
    } else if (m_paletteOverridden) {
        QApplication::setPalette(systemPalette);
        m_paletteOverridden = false;
    }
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

// --- Menus ---------------------------------------------------------------------------------------

QMenu *AppDelegate::statusMenu()
{
    if (m_statusMenu)
        return m_statusMenu;
    auto *menu = new QMenu();
    m_statusMenu = menu;
    menu->addAction(QStringLiteral("Apri Varnel"), this, &AppDelegate::showMain);

    m_widgetMenuItem = menu->addAction(QStringLiteral("Widget attivo"), this, &AppDelegate::toggleWidget);
    m_widgetMenuItem->setCheckable(true);
    m_widgetMenuItem->setChecked(m_panel->widgetEnabled());

    QMenu *anchors = menu->addMenu(QStringLiteral("Ancora widget"));
    for (const auto &[title, key] : kAnchors) {
        QAction *item = anchors->addAction(QString::fromUtf8(title));
        item->setData(QString::fromLatin1(key));
        item->setCheckable(true);
        item->setChecked(m_panel->anchor() == QLatin1String(key));
        connect(item, &QAction::triggered, this, [this, item] {
            const QVariant represented = item->data();
            setAnchorKey(represented.isValid() ? represented.toString() : QStringLiteral("free"));
        });
        m_anchorItems.append(item);
    }

    m_pinItem = menu->addAction(QStringLiteral("Barra sempre in primo piano"), this, &AppDelegate::togglePinned);
    m_pinItem->setCheckable(true);
    m_pinItem->setChecked(m_panel->pinned());
    // Their check marks follow the panel's switches from here on.
    m_panel->setMenuItems(m_widgetMenuItem, m_pinItem, m_anchorItems);

    if (createSettingsWindow) {
        QAction *settings = menu->addAction(QStringLiteral("Impostazioni…"), this, &AppDelegate::showSettings);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }
    if (createSoundsWindow)
        menu->addAction(QStringLiteral("Suoni…"), this, &AppDelegate::showSounds);
    if (sound.start) {
        m_snoozeMenu = menu->addMenu(QStringLiteral("Silenzia i suoni"));
        for (const auto &[title, tag] : kSnoozeChoices) {
            QAction *item = m_snoozeMenu->addAction(QString::fromUtf8(title));
            item->setData(tag);
            connect(item, &QAction::triggered, this, [this, tag = tag] { snoozeChosen(tag); });
        }
    }
    if (checkForUpdates)
        menu->addAction(QStringLiteral("Verifica aggiornamenti…"), this, &AppDelegate::checkUpdates);
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Esci"), this, &AppDelegate::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    connect(menu, &QMenu::aboutToShow, this, &AppDelegate::updateSnoozeItem);
    updateSnoozeItem();
    return menu;
}

void AppDelegate::buildMenu()
{
    auto *bar = new QMenuBar();
    m_menuBar = bar;
    // The application menu has no title of its own elsewhere; here a menu needs one.
    QMenu *app = bar->addMenu(QStringLiteral("Varnel"));
    QAction *widget = app->addAction(QStringLiteral("Widget attivo/disattivo"), this, &AppDelegate::toggleWidget);
    widget->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    if (checkForUpdates)
        app->addAction(QStringLiteral("Verifica aggiornamenti…"), this, &AppDelegate::checkUpdates);
    if (createSettingsWindow) {
        QAction *settings = app->addAction(QStringLiteral("Impostazioni…"), this, &AppDelegate::showSettings);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }
    QAction *reloadItem = app->addAction(QStringLiteral("Ricarica"), this, &AppDelegate::reload);
    reloadItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    app->addSeparator();
    QAction *hide = app->addAction(QStringLiteral("Nascondi Varnel"), this, &AppDelegate::hideApplication);
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    QAction *quit = app->addAction(QStringLiteral("Esci"), this, &AppDelegate::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The page's own process has the keyboard while the page has the focus: it passes these on.
    QList<QKeySequence> keys;
    QHash<QKeySequence, QAction *> byKeys;
    for (QAction *item : app->actions())
        if (!item->shortcut().isEmpty()) {
            keys.append(item->shortcut());
            byKeys.insert(item->shortcut(), item);
        }
    m_host->setForwardedKeys(keys);
    connect(m_host, &WebHost::keysPressed, this, [byKeys](const QKeySequence &pressed) {
        if (QAction *item = byKeys.value(pressed))
            item->trigger();
    });

    QMenu *edit = bar->addMenu(QStringLiteral("Modifica"));
    QAction *copy = edit->addAction(QStringLiteral("Copia"), this, [this] { editAction("copy"); });
    copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    QAction *paste =
        edit->addAction(QStringLiteral("Incolla"), this, [this] { editAction("paste"); });
    paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    QAction *all = edit->addAction(QStringLiteral("Seleziona tutto"), this,
                                   [this] { editAction("selectAll"); });
    all->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
}

void AppDelegate::editAction(const char *name)
{
    // Like a first responder: the focused widget gets the command; the dashboard page when it has
    // the focus (or nothing else does).
    QWidget *focus = QApplication::focusWidget();
    QWidget *page = m_host->view();
    if (focus && focus != page && !page->isAncestorOf(focus)
        && focus->metaObject()->indexOfMethod(QByteArray(name) + "()") >= 0) {
        QMetaObject::invokeMethod(focus, name);
        return;
    }
    m_host->editAction(QString::fromLatin1(name));
}

void AppDelegate::updateStatusItem()
{
    const StatusTitle title = statusTitle(m_model->needsCount(), m_model->workingCount());
    // A light panel wants dark digits, a dark one light digits; the tray follows the desktop.
    const QColor text = m_platform.appearance.prefersDark() ? QColor(Qt::white) : QColor(0x20, 0x20, 0x20);
    // Every poll comes here: the icon is drawn and the tray host told only when it changed.
    const bool same = m_statusDrawn && title == m_statusTitle && text == m_statusInk;
    m_statusTitle = title;
    if (!m_status || same)
        return;
    m_statusInk = text;
    m_statusDrawn = true;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(statusImage(m_statusTitle, size, text)));
    m_status->setIcon(icon);
    m_status->setToolTip(QStringLiteral("Varnel") + plainText(m_statusTitle));
}

void AppDelegate::updateSnoozeItem()
{
    if (!m_snoozeMenu)
        return;
    const bool enabled = sound.active ? sound.active() : false;
    const std::optional<QString> snoozed = sound.snoozeText ? sound.snoozeText() : std::nullopt;
    QString title = QStringLiteral("Suoni spenti");
    if (enabled)
        title = snoozed ? *snoozed : QStringLiteral("Silenzia i suoni");
    m_snoozeMenu->menuAction()->setText(title);
    m_snoozeMenu->setTitle(title);
    for (QAction *item : m_snoozeMenu->actions()) {
        const bool lift = item->data().toInt() == 0;
        item->setVisible(snoozed ? lift : !lift);
        item->setEnabled(enabled);
    }
}

void AppDelegate::snoozeChosen(int tag)
{
    if (tag == -1) {
        if (sound.snoozeUntilMorning)
            sound.snoozeUntilMorning();
    } else if (tag != 0) {
        if (sound.snooze)
            sound.snooze(tag);
    } else if (sound.unsnooze) {
        sound.unsnooze();
    }
    updateSnoozeItem();
}

// --- Floating panel ------------------------------------------------------------------------------
// The panel controller owns the panel and its switches; these are the delegate's face of it.

bool AppDelegate::mainInFront() const
{
    // Active means a window of ours has the focus. Qt can leave the application "active" with the
    // focus nowhere, after the status menu closed over another application's window; that is
    // not the application in front.
    return m_main && m_main->isVisible() && !(m_main->windowState() & Qt::WindowMinimized) && !m_appHidden
        && QGuiApplication::applicationState() == Qt::ApplicationActive && QGuiApplication::focusWindow();
}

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
    const QString error = m_platform.login.setEnabled(on);
    if (error.isEmpty())
        return std::nullopt;
    return error;
}

bool AppDelegate::answersPermissions() const
{
    return PermissionBanner::answersPermissions(m_settings);
}

void AppDelegate::setAnswerPermissions(bool on)
{
    m_settings.setValue(QStringLiteral("answerPermissions"), on);
    m_answers->setEnabled(on);
}

void AppDelegate::answerPermission(const QString &requestId, bool allow, PermissionAnswers::Origin origin)
{
    if (answersPermissions())
        m_answers->answer(requestId, allow, origin);
}

bool AppDelegate::loginEnabled() const
{
    return m_platform.login.enabled();
}

bool AppDelegate::loginNeedsApproval() const
{
    return m_platform.login.needsApproval();
}

void AppDelegate::showSheet(QMessageBox *box)
{
    // A sheet: modal to the main window only, so the status menu keeps working.
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = box;
    box->open();
}

void AppDelegate::askLoginItem()
{
    auto *box = new QMessageBox(m_main);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Varnel"));
    box->setText(QStringLiteral("Aprire Varnel all'accesso?"));
    box->setInformativeText(platformText(PlatformTextId::LoginQuestionInfo));
    QPushButton *add = box->addButton(platformText(PlatformTextId::LoginAddButton), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Non ora"), QMessageBox::RejectRole);
    box->setDefaultButton(add);
    QPointer<AppDelegate> self(this);
    connect(box, &QMessageBox::finished, this, [self, box, add] {
        // Quitting closes every window, this sheet too: the question comes back next time.
        if (!self || self->m_quitting)
            return;
        self->m_settings.setValue(QStringLiteral("firstRunDone"), true);
        if (box->clickedButton() != add)
            return;
        if (const std::optional<QString> error = self->setLoginItem(true)) {
            // After this sheet has gone: one sheet at a time.
            const QString text = *error + platformText(PlatformTextId::LoginFailedHint);
            QTimer::singleShot(0, self, [self, text] {
                auto *failed = new QMessageBox(self->m_main);
                failed->setIcon(QMessageBox::Warning);
                failed->setWindowTitle(QStringLiteral("Varnel"));
                failed->setText(QStringLiteral("Non sono riuscito ad aggiungerla"));
                // The system's error names a file as it is: never markup.
                failed->setTextFormat(Qt::PlainText);
                failed->setInformativeText(text);
                for (QLabel *label : failed->findChildren<QLabel *>())
                    label->setTextFormat(Qt::PlainText);
                self->showSheet(failed);
            });
        } else if (self->loginNeedsApproval()) {
            self->m_platform.login.openSystemSettings();
        }
    });
    showSheet(box);
}
