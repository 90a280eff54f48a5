/*
 * Builds two Qt menus whose items call AppDelegate slots or small lambdas, leaving out optional
 * entries when the matching std::function on the delegate is empty. Both builders test those hooks
 * while they run, so a hook set afterwards adds no item. The status menu is cached and hands its
 * checkable items to the panel, while its snooze submenu is refreshed from the sound hooks on
 * opening and after a choice. The bar registers its first menu's shortcuts with the page host and
 * triggers the matching action when one comes back.
 */
#include "app/AppMenus.h"

#include "app/AppDelegate.h"
#include "app/PageHost.h"
#include "app/PanelController.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QMenu>
#include <QMenuBar>

#include <utility>

namespace {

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

AppMenus::AppMenus(AppDelegate &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
{
}

AppMenus::~AppMenus()
{
    // Both members are QPointers, which turn null once a parent has destroyed the menu, so neither
    // delete can hit a menu already gone.
    delete m_menuBar;
    delete m_statusMenu;
}

QMenu *AppMenus::statusMenu()
{
    if (m_statusMenu)
        return m_statusMenu;
    auto *menu = new QMenu();
    m_statusMenu = menu;
    menu->addAction(QStringLiteral("Apri Varnel"), &m_app, &AppDelegate::showMain);

    m_widgetMenuItem = menu->addAction(QStringLiteral("Widget attivo"), &m_app, &AppDelegate::toggleWidget);
    m_widgetMenuItem->setCheckable(true);
    // setChecked emits toggled but not triggered, so copying the panel's state here does not run
    // toggleWidget.
    m_widgetMenuItem->setChecked(m_app.panel()->widgetEnabled());

    QMenu *anchors = menu->addMenu(QStringLiteral("Ancora widget"));
    for (const auto &[title, key] : kAnchors) {
        QAction *item = anchors->addAction(QString::fromUtf8(title));
        item->setData(QString::fromLatin1(key));
        item->setCheckable(true);
        item->setChecked(m_app.panel()->anchor() == QLatin1String(key));
        // The key travels as the item's data: "In alto a destra" passes "tr". No QActionGroup ties
        // the items together, so Qt does not uncheck the previous anchor by itself.
        connect(item, &QAction::triggered, this, [this, item] {
            const QVariant represented = item->data();
            m_app.setAnchorKey(represented.isValid() ? represented.toString() : QStringLiteral("free"));
        });
        m_anchorItems.append(item);
    }

    m_pinItem = menu->addAction(QStringLiteral("Barra sempre in primo piano"), &m_app, &AppDelegate::togglePinned);
    m_pinItem->setCheckable(true);
    m_pinItem->setChecked(m_app.panel()->pinned());
    // Their check marks follow the panel's switches from here on.
    m_app.panel()->setMenuItems(m_widgetMenuItem, m_pinItem, m_anchorItems);

    if (m_app.createSettingsWindow) {
        QAction *settings = menu->addAction(QStringLiteral("Impostazioni…"), &m_app, &AppDelegate::showSettings);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }
    if (m_app.createSoundsWindow)
        menu->addAction(QStringLiteral("Suoni…"), &m_app, &AppDelegate::showSounds);
    // A set start hook stands for a wired sound center. Without it m_snoozeMenu stays null and
    // updateSnoozeItem returns at once.
    if (m_app.sound.start) {
        m_snoozeMenu = menu->addMenu(QStringLiteral("Silenzia i suoni"));
        for (const auto &[title, tag] : kSnoozeChoices) {
            QAction *item = m_snoozeMenu->addAction(QString::fromUtf8(title));
            item->setData(tag);
            // The init capture copies the number, since a structured binding cannot be captured
            // directly before C++20.
            connect(item, &QAction::triggered, this, [this, tag = tag] { snoozeChosen(tag); });
        }
    }
    if (m_app.checkForUpdates)
        menu->addAction(QStringLiteral("Verifica aggiornamenti…"), &m_app, &AppDelegate::checkUpdates);
    menu->addSeparator();
    QAction *quit = menu->addAction(QStringLiteral("Esci"), &m_app, &AppDelegate::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    // The sound state can change while the menu is closed, so it is read again at each opening;
    // the direct call below sets the first title.
    connect(menu, &QMenu::aboutToShow, this, &AppMenus::updateSnoozeItem);
    updateSnoozeItem();
    return menu;
}

QMenuBar *AppMenus::buildMenuBar()
{
    auto *bar = new QMenuBar();
    m_menuBar = bar;
    // The application menu has no title of its own elsewhere; here a menu needs one.
    QMenu *app = bar->addMenu(QStringLiteral("Varnel"));
    QAction *widget = app->addAction(QStringLiteral("Widget attivo/disattivo"), &m_app, &AppDelegate::toggleWidget);
    widget->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    if (m_app.checkForUpdates)
        app->addAction(QStringLiteral("Verifica aggiornamenti…"), &m_app, &AppDelegate::checkUpdates);
    if (m_app.createSettingsWindow) {
        QAction *settings = app->addAction(QStringLiteral("Impostazioni…"), &m_app, &AppDelegate::showSettings);
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    }
    QAction *reloadItem = app->addAction(QStringLiteral("Ricarica"), &m_app, &AppDelegate::reload);
    reloadItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    app->addSeparator();
    QAction *hide = app->addAction(QStringLiteral("Nascondi Varnel"), &m_app, &AppDelegate::hideApplication);
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    QAction *quit = app->addAction(QStringLiteral("Esci"), &m_app, &AppDelegate::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The page's own process has the keyboard while the page has the focus: it passes these on.
    QList<QKeySequence> keys;
    // Filled before "Modifica" exists, so its copy, paste and select-all keys are not forwarded.
    // Items without a shortcut, such as the separator, are skipped.
    QHash<QKeySequence, QAction *> byKeys;
    for (QAction *item : app->actions())
        if (!item->shortcut().isEmpty()) {
            keys.append(item->shortcut());
            byKeys.insert(item->shortcut(), item);
        }
    m_app.host()->setForwardedKeys(keys);
    // The lambda keeps its own copy of the hash, which outlives this function; a key not in it
    // yields a null action and is ignored.
    connect(m_app.host(), &PageHost::keysPressed, this, [byKeys](const QKeySequence &pressed) {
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
    return bar;
}

void AppMenus::editAction(const char *name)
{
    // Like a first responder: the focused widget gets the command; the dashboard page when it has
    // the focus (or nothing else does).
    QWidget *focus = QApplication::focusWidget();
    QWidget *page = m_app.host()->view();
    // A widget outside the page gets the command only if its meta-object has a method without
    // arguments by that name, for example "copy()" on a QLineEdit. Otherwise the command falls
    // through to the page.
    if (focus && focus != page && !page->isAncestorOf(focus)
        && focus->metaObject()->indexOfMethod(QByteArray(name) + "()") >= 0) {
        QMetaObject::invokeMethod(focus, name);
        return;
    }
    m_app.host()->editAction(QString::fromLatin1(name));
}

void AppMenus::updateSnoozeItem()
{
    if (!m_snoozeMenu)
        return;
    // Calling an empty std::function throws, so an unset hook counts as sounds off here and as no
    // snooze below.
    const bool enabled = m_app.sound.active ? m_app.sound.active() : false;
    const std::optional<QString> snoozed = m_app.sound.snoozeText ? m_app.sound.snoozeText() : std::nullopt;
    QString title = QStringLiteral("Suoni spenti");
    if (enabled)
        title = snoozed ? *snoozed : QStringLiteral("Silenzia i suoni");
    m_snoozeMenu->menuAction()->setText(title);
    m_snoozeMenu->setTitle(title);
    for (QAction *item : m_snoozeMenu->actions()) {
        // During a snooze only the item tagged 0 shows; otherwise it hides and 30, 60, 240 and -1
        // show. With sounds off the visible ones are greyed.
        const bool lift = item->data().toInt() == 0;
        item->setVisible(snoozed ? lift : !lift);
        item->setEnabled(enabled);
    }
}

void AppMenus::snoozeChosen(int tag)
{
    // -1 must be tested before the nonzero branch, or it would reach snooze as a count of minutes.
    if (tag == -1) {
        if (m_app.sound.snoozeUntilMorning)
            m_app.sound.snoozeUntilMorning();
    } else if (tag != 0) {
        if (m_app.sound.snooze)
            m_app.sound.snooze(tag);
    } else if (m_app.sound.unsnooze) {
        m_app.sound.unsnooze();
    }
    // Brings the title and visible items in line with the choice without waiting for the next
    // opening.
    updateSnoozeItem();
}
