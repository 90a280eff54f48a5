/*
 * Builds the content of the floating bar and keeps it in step with the model: the model's signals
 * lead to refreshRows, refreshLimits and refreshHeader, which refill the existing child widgets
 * from the model's current state. The stored settings are not cached but read again where they are
 * needed, so a change has to be written first and announced through settingsChanged afterwards.
 * Requests to the owner go through the callbacks in Actions, which are tested before use and may
 * be empty. A header drag is the exception: it moves the window from here. restyle pushes the
 * colours into the children, while paintEvent draws the backdrop behind them.
 */
#include "views/CompactView.h"

#include "config/SettingsKeys.h"
#include "model/Model.h"
#include "platform/StoredValues.h"
#include "views/Divider.h"
#include "views/Levels.h"
#include "views/LimitsView.h"
#include "views/ReplyPanel.h"
#include "views/ResizeHandles.h"
#include "views/RowView.h"
#include "views/Symbols.h"
#include "views/ViewStyle.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace {


// The anchor options in menu order: key and title.
const QList<std::pair<QString, QString>> &anchorOptions()
{
    // Built on the first call and kept, so the returned reference stays valid. The keys are
    // compared with the stored anchor, and "free" is also what dragHeader tests for, so unlike the
    // titles they can't be reworded alone.
    static const QList<std::pair<QString, QString>> options = {
        {QStringLiteral("free"), QStringLiteral("Libero (trascinabile)")},
        {QStringLiteral("tl"), QStringLiteral("In alto a sinistra")},
        {QStringLiteral("tr"), QStringLiteral("In alto a destra")},
        {QStringLiteral("bl"), QStringLiteral("In basso a sinistra")},
        {QStringLiteral("br"), QStringLiteral("In basso a destra")},
    };
    return options;
}

constexpr double kCornerRadius = 12;
// Shared by the badges' pixmaps and the buttons' icons, so both kinds of header symbol keep the
// same size.
constexpr int kSymbolSize = 13;
// The red the desktop gives destructive menu items and alerts.
const QColor kSystemRed(0xff, 0x3b, 0x30);
// Used for the offline label in the light look only, but for the menu's close item in both looks.
const QColor kSystemRedLight(0xd7, 0x28, 0x1e);

QToolButton *headerButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    // A click must not take the keyboard focus away from a field that is being typed in.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(kSymbolSize, kSymbolSize));
    // A widget without a cursor of its own shows its parent's; setting one here rules that out.
    button->setCursor(Qt::ArrowCursor);
    button->setStyleSheet(QStringLiteral("QToolButton{border:none;background:transparent;padding:2px;}"));
    return button;
}

} // namespace

QColor backdropTint(bool dark)
{
    // The dark value comes first, then the light one. The alpha is set after the look is resolved,
    // so both looks get the same strength.
    QColor tint = resolved(dyn({0.02, 0.06, 0.06}, {1, 1, 1}), dark);
    tint.setAlphaF(0.78f);
    return tint;
}

// --- Header pieces ---------------------------------------------------------------------------

Badge::Badge(const QString &symbol, QWidget *parent) : QWidget(parent), m_symbol(symbol)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // Both labels stay blank until the first call of set, which the CompactView constructor
    // reaches through restyle and refreshHeader.
    m_icon = new QLabel(this);
    m_countLabel = new QLabel(this);
    m_countLabel->setFont(systemFont(12, QFont::DemiBold));
    row->addWidget(m_icon);
    row->addWidget(m_countLabel);
}

// The symbol is drawn anew on each call, because the tint is part of the pixmap and the pixel
// ratio depends on the screen the badge is on at that moment.
void Badge::set(int count, const QColor &tint, const QColor &text)
{
    m_count = count;
    m_icon->setPixmap(symbolPixmap(m_symbol, tint, kSymbolSize, devicePixelRatioF()));
    m_countLabel->setText(QString::number(count));
    setTextColor(m_countLabel, text);
}

HeaderStrip::HeaderStrip(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(CompactView::kHeaderHeight);
    setAttribute(Qt::WA_TranslucentBackground);
}

// Only the left button arms a drag; other buttons go to the base class, which leaves the event to
// the parent.
void HeaderStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_press = event->globalPosition().toPoint();
    m_dragging = false;
    event->accept();
}

void HeaderStrip::mouseMoveEvent(QMouseEvent *event)
{
    // A move counts only after a press that landed on the strip itself and while the left button
    // is still down.
    if (!m_press || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    // Screen coordinates, because the strip travels with the panel and a local position would
    // shift under a still pointer.
    const QPoint mouse = event->globalPosition().toPoint();
    // A drag starts once the pointer has gone 2 points; a click on the strip moves nothing.
    if (!m_dragging && (mouse - *m_press).manhattanLength() < 2)
        return;
    // Once set, the distance is no longer tested, so the panel also follows the pointer back to
    // where it was pressed. The distance is the sum of both axes: one point right and one down
    // already makes 2.
    m_dragging = true;
    Q_EMIT dragged(mouse);
    event->accept();
}

void HeaderStrip::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_press.reset();
    // dragEnded is sent only after a drag was reported, so a plain click emits neither signal.
    if (m_dragging) {
        m_dragging = false;
        Q_EMIT dragEnded();
    }
    event->accept();
}

// --- The bar ---------------------------------------------------------------------------------

CompactView::CompactView(Model &model, QSettings &settings, UrlOpener *opener, Actions actions, bool dark,
                         QWidget *parent)
    : QWidget(parent), m_model(model), m_settings(settings), m_opener(opener), m_actions(std::move(actions)),
      m_dark(dark)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setProperty("dark", dark);
    auto *body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    // Header strip.
    m_header = new HeaderStrip(this);
    auto *strip = new QHBoxLayout(m_header);
    strip->setContentsMargins(12, 0, 12, 0);
    strip->setSpacing(10);
    m_needs = new Badge(QStringLiteral("exclamationmark.circle.fill"), m_header);
    m_working = new Badge(QStringLiteral("bolt.fill"), m_header);
    // The summary labels have a box of their own, so refreshHeader can add and delete them without
    // disturbing the order of the other items in the strip.
    m_summaryBox = new QWidget(m_header);
    auto *summary = new QHBoxLayout(m_summaryBox);
    summary->setContentsMargins(0, 0, 0, 0);
    summary->setSpacing(10);
    m_offline = new QLabel(QStringLiteral("offline"), m_header);
    m_offline->setFont(systemFont(11));
    m_modeButton = headerButton(m_header);
    m_openButton = headerButton(m_header);
    m_openButton->setToolTip(QStringLiteral("Apri Varnel"));
    m_closeButton = headerButton(m_header);
    m_closeButton->setToolTip(QStringLiteral("Chiudi il widget (lo riattivi dal bottone Widget nell'app)"));
    strip->addWidget(m_needs);
    strip->addWidget(m_working);
    strip->addWidget(m_summaryBox);
    strip->addWidget(m_offline);
    // The stretch takes the free width, holding the counters on the left and the buttons on the
    // right however many counters are visible.
    strip->addStretch(1);
    strip->addWidget(m_modeButton);
    strip->addWidget(m_openButton);
    strip->addWidget(m_closeButton);
    body->addWidget(m_header);

    connect(m_modeButton, &QToolButton::clicked, this, &CompactView::toggleMode);
    connect(m_openButton, &QToolButton::clicked, this, [this] {
        if (m_actions.openMain)
            m_actions.openMain();
    });
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        if (m_actions.onClose)
            m_actions.onClose();
    });
    // The two signals belong together: dragHeader remembers where the drag began, and
    // endHeaderDrag has to forget it again.
    connect(m_header, &HeaderStrip::dragged, this, &CompactView::dragHeader);
    connect(m_header, &HeaderStrip::dragEnded, this, &CompactView::endHeaderDrag);

    m_divider = new Divider(this);
    body->addWidget(m_divider);

    // The chats.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list follow the viewport's width instead of staying at its own size hint.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Has no parent yet; setWidget below hands it to the scroll area, which then owns it.
    auto *list = new QWidget;
    list->setAutoFillBackground(false);
    m_list = new QVBoxLayout(list);
    // No right margin: the list stops short of the right resize edge instead (below).
    m_list->setContentsMargins(6, 6, 0, 6);
    m_list->setSpacing(1);
    m_empty = new QLabel(list);
    m_empty->setFont(systemFont(12));
    m_empty->setContentsMargins(16, 16, 16, 16);
    // The empty label and the stretch stay last, because refreshRows inserts its views from index
    // 0 and pushes them down. The stretch keeps a short list at the top.
    m_list->addWidget(m_empty);
    m_list->addStretch(1);
    m_scroll->setWidget(list);
    // The scroll area paints its content's background, which in a translucent window would
    // punch a hole through the backdrop.
    list->setAutoFillBackground(false);
    // The list is what gives way in a short bar: it may shrink to nothing, the limits may not.
    m_scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The right resize edge lies over the bar's right side; the list's scroll bar stops short
    // of it, so both can be grabbed.
    auto *listRow = new QHBoxLayout;
    listRow->setContentsMargins(0, 0, ResizeHandles::kEdgeThickness, 0);
    listRow->addWidget(m_scroll);
    // The stretch factor of 1 gives the list the height that the header, divider and limits leave
    // over.
    body->addLayout(listRow, 1);

    // The limits, always at their full height.
    m_limits = new LimitsView([this] { m_model.refreshLimits(); }, this);
    m_limits->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    body->addWidget(m_limits);

    // Created after the header, list and limits, since Qt stacks later siblings on top and the
    // handles have to lie over their edges.
    m_handles = new ResizeHandles(this, slim());

    connect(&m_model, &Model::rowsChanged, this, [this] {
        refreshRows();
        refreshHeader();
    });
    // The online state shows in two places: the wording of the empty label and the header's
    // offline label.
    connect(&m_model, &Model::onlineChanged, this, [this] {
        refreshRows();
        refreshHeader();
    });
    // The header is refreshed too because in slim mode it carries the limit summary.
    connect(&m_model, &Model::limitsChanged, this, [this] {
        refreshLimits();
        refreshHeader();
    });
    connect(&m_model, &Model::limBusyChanged, this, [this] { m_limits->setBusy(m_model.limBusy()); });
    // The reset times count down between changes of the figures themselves.
    connect(&m_model, &Model::polled, this, &CompactView::refreshLimits);

    // Fills the bar once without waiting for a signal. restyle also runs refreshHeader, so it
    // can't come before the children above exist.
    restyle();
    refreshRows();
    refreshLimits();
    m_limits->setBusy(m_model.limBusy());
}

bool CompactView::slim() const
{
    // Without a usable stored value the bar is expanded.
    return storedBool(m_settings.value(SettingsKeys::slim)).value_or(false);
}

QString CompactView::anchor() const
{
    // The default covers only an absent key. Another stored text comes back as it is; if it
    // matches no menu key, no entry is ticked and dragHeader treats the panel as cornered.
    return m_settings.value(SettingsKeys::anchor, QStringLiteral("free")).toString();
}

bool CompactView::pinned() const
{
    // The default is the opposite of slim's: without a usable stored value the panel counts as
    // pinned.
    return storedBool(m_settings.value(SettingsKeys::pinned)).value_or(true);
}

void CompactView::toggleMode()
{
    const bool next = !slim();
    m_settings.setValue(SettingsKeys::slim, next);
    // Has to follow the write, since it reads slim from the settings again. The size is requested
    // last, when the header and handles already show the new mode.
    settingsChanged();
    if (m_actions.applySize)
        m_actions.applySize(next);
}

void CompactView::settingsChanged()
{
    // Only slim is reflected in standing widgets. The anchor and the pin are looked up when a menu
    // is built or a drag moves on, so they need no step here.
    m_handles->setSlim(slim());
    refreshHeader();
}

void CompactView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    setProperty("dark", dark);
    restyle();
    // Views made later get the look from m_dark in newRowView, but existing ones have to be told.
    // as_const keeps the loop from detaching the shared list.
    for (RowView *row : std::as_const(m_rowViews))
        row->setDark(dark);
    // The backdrop takes its tint from m_dark at paint time, so it needs a repaint of its own.
    update();
}

void CompactView::restyle()
{
    const QColor text = resolved(primaryColor(0.85), m_dark);
    setTextColor(m_header, text);
    setTextColor(m_offline, m_dark ? kSystemRed : kSystemRedLight);
    setTextColor(m_empty, resolved(primaryColor(0.55), m_dark));
    // The colour is drawn into the icon, so a change of look needs new icons.
    m_openButton->setIcon(symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right"), text, kSymbolSize));
    m_closeButton->setIcon(symbolIcon(QStringLiteral("xmark"), text, kSymbolSize));
    m_divider->setDark(m_dark);
    m_limits->setDark(m_dark);
    // Badges, summary labels and the mode icon get their colours when they are filled, so they are
    // filled again here.
    refreshHeader();
}

void CompactView::refreshHeader()
{
    const QColor text = resolved(primaryColor(0.85), m_dark);
    const int needs = m_model.needsCount();
    // Hidden at zero, while the working badge stays visible and shows its 0.
    m_needs->setVisible(needs > 0);
    m_needs->set(needs, resolved(StateColors::amber, m_dark), text);
    m_working->set(m_model.workingCount(), resolved(StateColors::teal, m_dark), text);

    const bool isSlim = slim();
    const Limits &limits = m_model.limits();
    // One summary per limit, only in slim mode, where the limit section is out of sight.
    const int wanted = isSlim ? int(limits.size()) : 0;
    // Labels are dropped or added at the end until the count fits, then all are refilled. Leaving
    // slim mode with two limits makes wanted 0 and deletes both; deleting a label also removes it
    // from the layout.
    while (m_summary.size() > wanted)
        delete m_summary.takeLast();
    while (m_summary.size() < wanted) {
        auto *label = new QLabel(m_summaryBox);
        label->setFont(systemFont(11, QFont::Medium));
        m_summaryBox->layout()->addWidget(label);
        m_summary.append(label);
    }
    for (int i = 0; i < wanted; ++i) {
        const Limit &limit = limits[i];
        // Every name but "Settimana" is shortened to "5h", so a weekly limit at 42 reads "Sett
        // 42%".
        const QString name = limit.name == QLatin1String("Settimana") ? QStringLiteral("Sett") : QStringLiteral("5h");
        m_summary[i]->setText(name + QLatin1Char(' ') + QString::number(limit.pct) + QLatin1Char('%'));
        setTextColor(m_summary[i], resolved(levelColor(limit.pct), m_dark));
    }
    // A visible box would claim the strip's spacing even with no labels in it.
    m_summaryBox->setVisible(wanted > 0);

    m_offline->setVisible(!m_model.online());

    m_modeButton->setIcon(symbolIcon(isSlim ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"), text,
                                     kSymbolSize));
    m_modeButton->setToolTip(isSlim ? QStringLiteral("Espandi") : QStringLiteral("Riduci a barra"));
}

RowView *CompactView::newRowView(const Row &row)
{
    // Parented to the list right away but not yet in its layout; refreshRows puts it in place.
    auto *view = new RowView(row, &m_model, m_opener, m_dark, m_list->parentWidget());
    connect(view, &RowView::permissionAnswered, this,
            [this](const QString &requestId, bool allow, const QStringList &answers) {
        if (m_actions.answerPermission)
            m_actions.answerPermission(requestId, allow, answers);
    });
    // Capturing view as a plain pointer is enough here: it is the sender, so it exists whenever
    // this runs. That doesn't hold for the answer, which can come later.
    connect(view, &RowView::replySent, this, [this, view](const QString &chatId, const QString &text) {
        if (!m_actions.reply)
            return;
        // The row may be gone by the time the service answers.
        QPointer<ReplyPanel> panel(view->replyPanel());
        m_actions.reply(chatId, text, [panel](bool typed, const QString &why) {
            if (panel)
                panel->showResult(typed, why);
        });
    });
    return view;
}

void CompactView::refreshRows()
{
    const Rows &rows = m_model.rows();
    // Chats beyond the first kMaxRows get no view.
    const int shown = std::min<int>(int(rows.size()), kMaxRows);

    // Views are matched to chats by id and refilled in place; only chats that came or went
    // create or drop a view, so a poll never rebuilds the list under the pointer.
    QHash<QString, RowView *> previous;
    QList<RowView *> spare;
    // If two views carry the same id, the first can be reused and the others are set aside for
    // deletion.
    for (RowView *view : std::as_const(m_rowViews)) {
        if (previous.contains(view->row().id))
            spare.append(view);
        else
            previous.insert(view->row().id, view);
    }
    QList<RowView *> next;
    for (int i = 0; i < shown; ++i) {
        // take also removes the entry, so a second row with the same id gets a new view. With
        // views A, B, C and rows C, A, D, the views of C and A are refilled, D is created, and B
        // is left over.
        RowView *view = previous.take(rows[i].id);
        if (view)
            view->setRow(rows[i]);
        else
            view = newRowView(rows[i]);
        next.append(view);
    }
    spare += previous.values();
    // Deleting a view takes it out of the layout at once, so the indexes compared below count no
    // dropped views.
    for (RowView *view : std::as_const(spare))
        delete view;
    if (next != m_rowViews) {
        for (int i = 0; i < next.size(); ++i) {
            // Only views out of place are moved. From A, B, C to C, A, B, inserting C at 0 already
            // brings A to 1 and B to 2. A new view has index -1 and is inserted the same way.
            if (m_list->indexOf(next[i]) != i) {
                m_list->removeWidget(next[i]);
                m_list->insertWidget(i, next[i]);
            }
        }
    }
    // Until this assignment the old list may hold pointers to deleted views; they may be compared,
    // as above, but not followed.
    m_rowViews = next;

    m_empty->setVisible(rows.isEmpty());
    m_empty->setText(m_model.online() ? QStringLiteral("Nessuna chat attiva")
                                      : QStringLiteral("Servizio non raggiungibile"));
}

void CompactView::refreshLimits()
{
    const Limits &limits = m_model.limits();
    // Without limits the whole section goes, including its title and the divider above it, which
    // belong to LimitsView.
    m_limits->setVisible(!limits.isEmpty());
    m_limits->setLimits(limits, nowSeconds());
}

QMenu *CompactView::contextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // The icons follow the menu's own palette rather than m_dark, because the menu isn't drawn on
    // the bar's backdrop.
    const QColor ink = menu->palette().color(QPalette::WindowText);
    const bool isSlim = slim();
    menu->addAction(symbolIcon(isSlim ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"), ink),
                    isSlim ? QStringLiteral("Espandi") : QStringLiteral("Riduci a barra"), this,
                    &CompactView::toggleMode);
    menu->addAction(symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right"), ink), QStringLiteral("Apri Varnel"),
                    this, [this] {
                        if (m_actions.openMain)
                            m_actions.openMain();
                    });
    menu->addAction(symbolIcon(QStringLiteral("arrow.clockwise"), ink), QStringLiteral("Aggiorna i limiti"), this,
                    [this] { m_model.refreshLimits(); });
    menu->addSeparator();

    QMenu *anchors = menu->addMenu(QStringLiteral("Ancora widget"));
    const QString current = anchor();
    for (const auto &[key, title] : anchorOptions()) {
        // The init capture copies the key, which the action needs long after the loop; a
        // structured binding can't be captured directly in C++17.
        QAction *item = anchors->addAction(title, this, [this, key = key] {
            if (m_actions.setAnchorKey)
                m_actions.setAnchorKey(key);
            // Comes after the callback, so that whatever the owner has stored by then is what gets
            // read.
            settingsChanged();
        });
        item->setData(key);
        item->setCheckable(true);
        // The tick is set once, from the setting at build time, so a menu that is kept and
        // reopened would not follow later changes.
        item->setChecked(key == current);
    }

    QAction *pin = menu->addAction(QStringLiteral("Sempre in primo piano"), this, [this] {
        if (m_actions.togglePinned)
            m_actions.togglePinned();
        settingsChanged();
    });
    pin->setCheckable(true);
    pin->setChecked(pinned());

    menu->addAction(symbolIcon(QStringLiteral("gearshape"), ink), QStringLiteral("Impostazioni…"), this, [this] {
        if (m_actions.showSettings)
            m_actions.showSettings();
    });
    menu->addSeparator();
    QAction *close = menu->addAction(symbolIcon(QStringLiteral("xmark"), kSystemRedLight), QStringLiteral("Chiudi il widget"),
                                     this, [this] {
                                         if (m_actions.onClose)
                                             m_actions.onClose();
                                     });
    close->setProperty("destructive", true);
    return menu;
}

void CompactView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = contextMenu(this);
    // popup returns at once, so the menu has to outlive this function; deleting it on close
    // settles the ownership that contextMenu leaves to its caller.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void CompactView::dragHeader(const QPoint &globalMouse)
{
    // The owner's answer takes precedence; the stored anchor is the fallback when it gives no
    // callback.
    const QString current = m_actions.currentAnchor ? m_actions.currentAnchor() : anchor();
    // A cornered panel belongs to its corner.
    if (current != QLatin1String("free"))
        return;
    QWidget *panel = window();
    // The first step only records the start and leaves the panel in place, so the start distance
    // causes no jump.
    if (!m_dragStartMouse) {
        m_dragStartMouse = globalMouse;
        m_dragStartOrigin = panel->pos();
    }
    // Measured from the start of the drag, not from the last step, so errors can't add up. A panel
    // at (100, 50) with the mouse going from (300, 60) to (310, 75) lands at (110, 65).
    panel->move(*m_dragStartOrigin + (globalMouse - *m_dragStartMouse));
}

void CompactView::endHeaderDrag()
{
    // With an old start left behind, the next drag would be measured from it and the panel would
    // jump.
    m_dragStartMouse.reset();
    m_dragStartOrigin.reset();
}

void CompactView::paintEvent(QPaintEvent *)
{
    // The backdrop covers the part of the bar its panel shows: in slim mode the clip view cuts
    // the bar at the header, and the corners are rounded where the panel ends, not the bar.
    QRect shown = rect();
    // The parent's top left corner and size, in the bar's own coordinates. A bar 300 by 400 at the
    // origin of a parent 300 by 32 paints just 300 by 32.
    if (QWidget *clip = parentWidget())
        shown = shown.intersected(QRect(mapFromParent(QPoint(0, 0)), clip->size()));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(shown), kCornerRadius, kCornerRadius);
    p.fillPath(path, backdropTint(m_dark));
}
