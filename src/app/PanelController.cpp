#include "app/PanelController.h"

#include "app/ClipView.h"
#include "app/FloatingPanel.h"
#include "app/PanelGeometry.h"
#include "config/SettingsKeys.h"
#include "model/Model.h"
#include "platform/AllDesktops.h"
#include "platform/StoredValues.h"
#include "views/CompactView.h"
#include "views/Symbols.h"

#include <QAction>
#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSettings>
#include <QMenuBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {


// A frame the former edition saved: "x y w h sx sy sw sh", counted upwards from the bottom of
// the screen. Nothing when the text is not such a frame.
std::optional<QRect> formerFrame(const QVariant &saved)
{
    if (saved.userType() == QMetaType::QByteArray)
        return std::nullopt;
    const QStringList parts = saved.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return std::nullopt;
    QList<double> n;
    for (const QString &part : parts) {
        bool ok = false;
        n.append(part.toDouble(&ok));
        if (!ok)
            return std::nullopt;
    }
    const double x = n[0], y = n[1], w = n[2], h = n[3];
    if (w < PanelGeometry::kMinWidth || h < PanelGeometry::kSlimHeight || w > PanelGeometry::kMaxExtent
        || h > PanelGeometry::kMaxExtent)
        return std::nullopt;
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double screenTop = n.size() >= 8 ? n[5] + n[7] : (screen ? screen->geometry().height() : y + h);
    return QRect(int(x), int(screenTop - (y + h)), int(w), int(h));
}

} // namespace

QString PanelController::frameKey()
{
    return QStringLiteral("NSWindow Frame TavrinCompact");
}

PanelController::PanelController(QSettings &settings, Model &model, UrlOpener &opener, PanelHooks hooks,
                                 QObject *parent)
    : QObject(parent), m_settings(settings), m_model(model), m_opener(opener), m_hooks(std::move(hooks))
{
    m_pinned = storedBool(m_settings.value(SettingsKeys::pinned)).value_or(true);
    m_widgetEnabled = storedBool(m_settings.value(SettingsKeys::widgetEnabled)).value_or(true);
    m_anchor = m_settings.value(SettingsKeys::anchor, QStringLiteral("free")).toString();
}

PanelController::~PanelController()
{
    delete m_panel;
}

bool PanelController::slim() const
{
    return storedBool(m_settings.value(SettingsKeys::slim)).value_or(false);
}

// --- Set-up ------------------------------------------------------------------------------------

void PanelController::setUp()
{
    if (m_panel)
        return;
    m_restoring = true;
    // 1. The window, in the height of the stored mode.
    const bool isSlim = slim();
    m_panel = new FloatingPanel(m_pinned);
    if (AllDesktops *desktops = m_hooks.allDesktops)
        m_panel->setPlacedHandler([desktops](QWindow *window, const QRect &frame) { desktops->placed(window, frame); });
    m_panel->resize(PanelGeometry::kWidth, isSlim ? PanelGeometry::kSlimHeight : PanelGeometry::kExpandedHeight);
    // 2. Dragged by its background while free; never smaller than the slim bar.
    m_panel->setMovable(m_anchor == QLatin1String("free"));
    m_panel->setMinimumSize(PanelGeometry::kMinWidth, PanelGeometry::kSlimHeight);

    // 3. The bar. Its callbacks reach this controller only while it lives.
    QPointer<PanelController> self(this);
    CompactView::Actions actions;
    actions.openMain = [self] {
        if (self && self->m_hooks.showMain)
            self->m_hooks.showMain();
    };
    actions.applySize = [self](bool toSlim) {
        if (self)
            self->resizePanel(toSlim);
    };
    actions.onClose = [self] {
        if (self)
            self->setWidget(false);
    };
    actions.currentAnchor = [self] { return self ? self->m_anchor : QStringLiteral("free"); };
    actions.setAnchorKey = [self](const QString &key) {
        if (self)
            self->setAnchorKey(key);
    };
    actions.togglePinned = [self] {
        if (self)
            self->togglePinned();
    };
    actions.showSettings = [self] {
        if (self && self->m_hooks.showSettings)
            self->m_hooks.showSettings();
    };
    actions.answerPermission = m_hooks.answerPermission;
    actions.reply = m_hooks.reply;
    const bool dark = m_hooks.dark ? m_hooks.dark() : true;
    m_host2 = new CompactView(m_model, m_settings, &m_opener, std::move(actions), dark);

    // 4. The clip view fills the panel; the bar inside it is laid out from the top.
    m_clip = new ClipView(m_panel);
    auto *fill = new QVBoxLayout(m_panel);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(m_clip);
    m_host2->setGeometry(0, 0, PanelGeometry::kWidth, PanelGeometry::kExpandedHeight);
    m_clip->setContent(m_host2);

    // 5. Where it was last time, else near the top right corner of the screen.
    restoreFrame();

    // 6. Level.
    m_panel->setPinned(m_pinned);

    // 7. The expanded height starts from the restored panel.
    if (!isSlim)
        m_expandedH = std::max(m_panel->height(), PanelGeometry::kMinExpandedHeight);

    // 8. The bar keeps the expanded height in both modes.
    m_host2->resize(m_panel->width(), int(m_expandedH));

    // 9. Limits of the mode, then the corner.
    applyPanelLimits(isSlim);
    m_restoring = false;
    applyAnchor();

    connect(m_panel, &FloatingPanel::resized, this, [this] {
        windowDidResize();
        saveFrame();
    });
    connect(m_panel, &FloatingPanel::moved, this, &PanelController::saveFrame);

    // 10. A display that comes, goes or changes its resolution moves an anchored panel along.
    watchScreens();

    // Here the panel takes the focus when clicked, so the focus can pass between it and the main
    // window while the application stays active; each such move is a change of what is in front.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &PanelController::updatePanel,
            Qt::QueuedConnection);
}

void PanelController::restoreFrame()
{
    const QVariant saved = m_settings.value(frameKey());
    if (saved.userType() == QMetaType::QByteArray && m_panel->restoreGeometry(saved.toByteArray())) {
        m_panel->place(m_panel->geometry());
        return;
    }
    if (const std::optional<QRect> former = formerFrame(saved)) {
        m_panel->place(*former);
        return;
    }
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        m_panel->place(QRect(PanelGeometry::firstOrigin(screen->availableGeometry()), m_panel->size()));
}

void PanelController::saveFrame()
{
    if (m_restoring || !m_panel)
        return;
    m_settings.setValue(frameKey(), m_panel->saveGeometry());
}

void PanelController::watchScreens()
{
    auto follow = [this](QScreen *screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, &PanelController::applyAnchor);
        connect(screen, &QScreen::geometryChanged, this, &PanelController::applyAnchor);
    };
    for (QScreen *screen : QGuiApplication::screens())
        follow(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, follow](QScreen *screen) {
        follow(screen);
        applyAnchor();
    });
    // After the screen has gone, so the panel has moved to one that is left.
    connect(qApp, &QGuiApplication::screenRemoved, this, &PanelController::applyAnchor, Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &PanelController::applyAnchor);
}

void PanelController::applyPanelLimits(bool isSlim)
{
    const PanelGeometry::Limits limits = PanelGeometry::limitsFor(isSlim);
    m_panel->setMinimumSize(limits.minimum);
    m_panel->setMaximumSize(limits.maximum);
}

// --- Showing, sizing and placing ---------------------------------------------------------------

void PanelController::updatePanel()
{
    if (!m_panel)
        return;
    // A menu of ours is open (the status menu, the bar's own): it takes the keyboard, and with it
    // the application may count as active, yet nothing has come forward or gone back. The panel
    // stays as it is, above all not raised over the menu, and is looked at again once the menu
    // has closed.
    if (QWidget *menu = QApplication::activePopupWidget()) {
        recheckAfter(menu);
        return;
    }
    bool mainInFront = m_hooks.mainInFront && m_hooks.mainInFront();
    // A click on the panel gives it the focus here, and with it makes the application active;
    // that is the user working in the panel (or in one of its menus), not bringing the main
    // window forward. The focus window is set before the application counts as active, the
    // active window only after.
    if (mainInFront && panelHasFocus())
        mainInFront = false;
    if (m_widgetEnabled && !mainInFront) {
        // Every time it comes: a window manager may forget the desktops of a withdrawn window.
        const bool joining = !m_panel->isVisible() && m_hooks.allDesktops;
        if (joining) {
            m_panel->winId(); // the native window, made now if it is the first time
            m_hooks.allDesktops->join(m_panel->windowHandle());
        }
        m_panel->orderFrontRegardless();
        // A window manager still taking in the panel's last withdrawal clears what was set above
        // (the desktops of a withdrawn window are forgotten): once mapped, the panel asks it too.
        if (joining)
            m_hooks.allDesktops->join(m_panel->windowHandle());
    } else {
        m_panel->hide();
    }
}

void PanelController::recheckAfter(QWidget *menu)
{
    if (m_openMenus.contains(menu))
        return;
    m_openMenus.append(menu);
    menu->installEventFilter(this);
}

bool PanelController::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide) {
        m_openMenus.removeAll(static_cast<QWidget *>(nullptr));
        if (m_openMenus.removeAll(static_cast<QWidget *>(watched)) > 0) {
            watched->removeEventFilter(this);
            // After the menu has gone and the focus has settled where it returns to.
            QMetaObject::invokeMethod(this, &PanelController::updatePanel, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

bool PanelController::panelHasFocus() const
{
    const QWindow *panelWindow = m_panel->windowHandle();
    for (const QWindow *w = QGuiApplication::focusWindow(); w; w = w->transientParent())
        if (w == panelWindow)
            return true;
    return QApplication::activeWindow() == m_panel;
}

void PanelController::resizePanel(bool toSlim)
{
    if (!m_panel)
        return;
    const QRect from = m_panel->geometry();
    const QRect to = PanelGeometry::modeFrame(
        from, toSlim ? PanelGeometry::kSlimHeight : int(m_expandedH), m_anchor);

    m_animating = true;
    m_panel->setMinimumSize(PanelGeometry::kMinWidth, PanelGeometry::kSlimHeight);
    m_panel->setMaximumSize(PanelGeometry::kMaxExtent, PanelGeometry::kMaxExtent);

    if (m_animation)
        m_animation->stop();
    else {
        m_animation = new QPropertyAnimation(m_panel, "placement", this);
        m_animation->setDuration(kAnimationMs);
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.2, 0.8), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
        m_animation->setEasingCurve(curve);
        // The animation belongs to this controller, so its end never reaches one that is gone.
        connect(m_animation, &QPropertyAnimation::finished, this, [this] {
            m_animating = false;
            applyPanelLimits(slim());
            Q_EMIT resizeFinished();
        });
    }
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    m_animation->start();
}

void PanelController::windowDidResize()
{
    // The animation's own steps would otherwise be taken for the user's expanded height.
    if (!m_panel || m_animating || m_restoring)
        return;
    if (!slim()) {
        m_expandedH = m_panel->height();
        m_host2->resize(m_panel->width(), int(m_expandedH));
    }
    if (m_anchor != QLatin1String("free"))
        applyAnchor();
}

void PanelController::applyAnchor()
{
    if (!m_panel)
        return;
    m_panel->setMovable(m_anchor == QLatin1String("free"));
    if (m_anchor == QLatin1String("free"))
        return;
    QScreen *screen = m_panel->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    if (const std::optional<QPoint> origin =
            PanelGeometry::anchoredOrigin(m_anchor, screen->availableGeometry(), m_panel->size()))
        m_panel->place(QRect(*origin, m_panel->size()));
}

// --- Switches ----------------------------------------------------------------------------------

void PanelController::setAnchorKey(const QString &key)
{
    m_anchor = key;
    m_settings.setValue(SettingsKeys::anchor, key);
    for (const QPointer<QAction> &item : std::as_const(m_anchorItems))
        if (item)
            item->setChecked(item->data().toString() == key);
    applyAnchor();
    if (m_host2)
        m_host2->settingsChanged();
}

void PanelController::togglePinned()
{
    m_pinned = !m_pinned;
    if (m_pinItem)
        m_pinItem->setChecked(m_pinned);
    m_settings.setValue(SettingsKeys::pinned, m_pinned);
    if (m_panel)
        m_panel->setPinned(m_pinned);
    if (m_host2)
        m_host2->settingsChanged();
}

void PanelController::setWidget(bool on)
{
    m_widgetEnabled = on;
    m_settings.setValue(SettingsKeys::widgetEnabled, on);
    refreshWidgetButton(on);
    updatePanel();
}

void PanelController::toggleWidget()
{
    setWidget(!m_widgetEnabled);
}

void PanelController::widgetButtonClicked()
{
    // The button has already flipped its own state.
    if (m_widgetButton)
        setWidget(m_widgetButton->isChecked());
}

void PanelController::setMenuItems(QAction *widgetItem, QAction *pinItem, const QList<QAction *> &anchorItems)
{
    m_widgetMenuItem = widgetItem;
    m_pinItem = pinItem;
    m_anchorItems.clear();
    for (QAction *item : anchorItems)
        m_anchorItems.append(item);
    if (m_widgetMenuItem)
        m_widgetMenuItem->setChecked(m_widgetEnabled);
    if (m_pinItem)
        m_pinItem->setChecked(m_pinned);
    for (QAction *item : anchorItems)
        item->setChecked(item->data().toString() == m_anchor);
}

void PanelController::addWidgetButton(QMainWindow *main)
{
    if (!main || m_widgetButton)
        return;
    // The window manager owns the title bar; the menu bar right under it is the thin bar above
    // the dashboard, and its right corner is where the switch goes.
    QMenuBar *bar = main->menuBar();
    auto *container = new QWidget(bar);
    container->setFixedSize(112, 28);
    // The button at (0, 2), 106 × 24, in its 112 × 28 box; a layout, so the menu bar learns
    // the box's size.
    auto *box = new QHBoxLayout(container);
    box->setContentsMargins(0, 2, 6, 2);
    auto *button = new QToolButton(container);
    button->setObjectName(QStringLiteral("widgetButton"));
    button->setFixedSize(106, 24);
    box->addWidget(button);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(14, 14));
    connect(button, &QToolButton::clicked, this, &PanelController::widgetButtonClicked);
    bar->setCornerWidget(container, Qt::TopRightCorner);
    container->show();
    m_widgetButton = button;
    refreshWidgetButton(m_widgetEnabled);
}

void PanelController::refreshWidgetButton(bool on)
{
    if (m_widgetMenuItem)
        m_widgetMenuItem->setChecked(on);
    if (!m_widgetButton)
        return;
    const QString title = on ? QStringLiteral("Widget: sì") : QStringLiteral("Widget: no");
    QPalette palette = m_widgetButton->palette();
    QColor tint = QApplication::palette().color(QPalette::Highlight);
    if (!on) {
        tint = QApplication::palette().color(QPalette::WindowText);
        tint.setAlphaF(0.55f);
    }
    m_widgetButton->setChecked(on);
    m_widgetButton->setText(title);
    m_widgetButton->setAccessibleName(title);
    m_widgetButton->setIcon(symbolIcon(
        on ? QStringLiteral("rectangle.bottomthird.inset.filled") : QStringLiteral("rectangle.dashed"), tint, 14));
    palette.setColor(QPalette::ButtonText, tint);
    m_widgetButton->setPalette(palette);
    m_widgetButton->setToolTip(on ? QStringLiteral("Widget attivo: compare quando passi a un'altra app o riduci/chiudi "
                                                   "la finestra. Clic per spegnerlo")
                                  : QStringLiteral("Widget spento: non compare quando lasci l'app. Clic per accenderlo"));
}

void PanelController::syncTheme()
{
    if (m_host2 && m_hooks.dark)
        m_host2->setDark(m_hooks.dark());
    refreshWidgetButton(m_widgetEnabled);
}
