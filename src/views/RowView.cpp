/*
 * Shows one chat as a row and turns clicks and menu choices into actions. The constructor builds
 * the child widgets once; refill() then pushes the whole current Row into them, and runs again
 * when the row or the theme differs. A left click opens the chat's link through the opener, menu
 * entries post to the model, and the signals of the permission and reply panels are passed on
 * unchanged. User actions do not edit m_row, so their effect shows only when setRow() brings new
 * data.
 */
#include "views/RowView.h"

#include "model/Model.h"
#include "platform/LinkOpener.h"
#include "platform/UrlOpener.h"
#include "views/Bar.h"
#include "views/Levels.h"
#include "views/PermissionPanel.h"
#include "views/ReplyPanel.h"
#include "views/Symbols.h"
#include "views/TextLine.h"
#include "views/ViewStyle.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

// --- Pieces ----------------------------------------------------------------------------------

ModelCapsule::ModelCapsule(QWidget *parent) : QLabel(parent)
{
    setFont(monospacedFont(9.5, QFont::Medium));
    setContentsMargins(4, 0, 4, 0);
    setAlignment(Qt::AlignCenter);
    // The model's name comes from the chat, as it is: never markup.
    setTextFormat(Qt::PlainText);
    // The tooltip later carries the full model name, which is chat text too.
    showToolTipAsPlainText(this);
}

void ModelCapsule::setDark(bool dark)
{
    m_dark = dark;
    setTextColor(this, resolved(primaryColor(0.74), dark));
    update();
}

void ModelCapsule::paintEvent(QPaintEvent *event)
{
    {
        // The inner scope ends this painter before QLabel opens its own: two painters may not be
        // active on one widget at once.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(resolved(primaryColor(0.12), m_dark));
        const QRectF r = rect();
        // A radius of half the height makes the ends full half circles.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    QLabel::paintEvent(event);
}

StateDot::StateDot(QWidget *parent) : QWidget(parent)
{
    // 8 × 8 with 5 points above it, so it sits on the title's line.
    setFixedSize(8, 13);
    setAttribute(Qt::WA_TranslucentBackground);
}

void StateDot::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void StateDot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    // The dot fills the widget down to its last row: 5 + 8 = 13, the fixed height.
    p.drawEllipse(QRectF(0, 5, 8, 8));
}

// --- Row -------------------------------------------------------------------------------------

RowView::RowView(const Row &row, Model *model, UrlOpener *opener, bool dark, QWidget *parent)
    : QWidget(parent), m_row(row), m_model(model), m_opener(opener), m_links(dynamic_cast<LinkOpener *>(opener)),
      m_dark(dark)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The title and the reason come from the chat.
    showToolTipAsPlainText(this);
    // A finished attempt can change the failure text while the row stays equal, and setRow() would
    // then skip the refill. m_links is null when the opener is of another kind; the tooltip then
    // never has a failure line.
    if (m_links)
        connect(m_links, &LinkOpener::focusFinished, this, &RowView::refillToolTip);
    auto *stack = new QHBoxLayout(this);
    stack->setContentsMargins(8, 5, 8, 5);
    stack->setSpacing(9);
    stack->setAlignment(Qt::AlignTop);

    m_dot = new StateDot(this);
    stack->addWidget(m_dot, 0, Qt::AlignTop);

    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(1);
    m_title = new TextLine(this);
    m_title->setFont(systemFont(12.5, QFont::Medium));
    text->addWidget(m_title);
    auto *detail = new QHBoxLayout;
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(5);
    m_state = new QLabel(this);
    m_state->setFont(systemFont(10.5));
    m_capsule = new ModelCapsule(this);
    m_project = new TextLine(this);
    m_project->setFont(systemFont(10.5));
    detail->addWidget(m_state);
    detail->addWidget(m_capsule);
    // The project line takes the width that the state and the capsule leave.
    detail->addWidget(m_project, 1);
    text->addLayout(detail);
    m_permission = new PermissionPanel(this);
    connect(m_permission, &PermissionPanel::answered, this, &RowView::permissionAnswered);
    text->addWidget(m_permission);
    m_reply = new ReplyPanel(this);
    connect(m_reply, &ReplyPanel::sent, this, &RowView::replySent);
    text->addWidget(m_reply);
    // The text column takes the spare width, which pushes the context column to the right edge.
    stack->addLayout(text, 1);

    m_context = new QWidget(this);
    auto *context = new QVBoxLayout(m_context);
    context->setContentsMargins(0, 1, 0, 0);
    context->setSpacing(3);
    context->setAlignment(Qt::AlignTop | Qt::AlignRight);
    m_ctxLabel = new QLabel(m_context);
    m_ctxLabel->setFont(monospacedFont(10.5, QFont::DemiBold));
    m_ctxLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_ctxBar = new Bar(0, m_context);
    m_ctxBar->setFixedSize(38, 3);
    context->addWidget(m_ctxLabel, 0, Qt::AlignRight);
    context->addWidget(m_ctxBar, 0, Qt::AlignRight);
    stack->addWidget(m_context, 0, Qt::AlignTop);

    // Comes last because it writes to the widgets built above.
    refill();
}

bool RowView::showsContext(const Row &row)
{
    // A done chat at 0 hides the figure and one at 12 shows it; a chat in another state shows it
    // even at 0.
    return !(row.state == QLatin1String("done") && row.ctxPct <= 0);
}

void RowView::setRow(const Row &row)
{
    // A poll that brings an equal row stops here and leaves the widgets untouched.
    if (row == m_row)
        return;
    m_row = row;
    refill();
}

void RowView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    refill();
}

// Writes the full state each time instead of working out what changed, so it can run at any moment
// after construction and in any number.
void RowView::refill()
{
    const Row &r = m_row;
    const QColor stateColor = resolved(dotColor(r), m_dark);
    m_dot->setColor(stateColor);

    m_title->setText(r.title);
    m_title->setColor(resolved(primaryColor(r.state == QLatin1String("done") ? 0.74 : 1.0), m_dark));

    m_state->setVisible(r.needs() || r.busy());
    m_state->setText(r.label());
    setTextColor(m_state, stateColor);

    // Hidden without a model, since the capsule would paint its background even around an empty
    // text.
    m_capsule->setVisible(!r.model.isEmpty());
    m_capsule->setText(r.modelShort());
    m_capsule->setToolTip(r.model);
    m_capsule->setDark(m_dark);

    m_project->setText(r.place());
    m_project->setColor(resolved(primaryColor(0.64), m_dark));

    m_context->setVisible(showsContext(r));
    const QString pct = QString::number(r.ctxPct) + QLatin1Char('%');
    m_ctxLabel->setText(pct);
    setTextColor(m_ctxLabel, resolved(levelColor(r.ctxPct), m_dark));
    m_ctxBar->setPct(r.ctxPct);
    m_ctxBar->setDark(m_dark);
    m_context->setToolTip(QStringLiteral("Contesto usato: ") + pct);
    m_permission->setRequest(r.permission, m_dark);
    // An empty id hides the panel, so a chat that stops taking replies loses it at the next
    // refill.
    m_reply->setChat(r.takesReply() ? r.id : QString(), m_dark);

    // A machine that cannot be reached keeps its rows, dimmed like the page's offline rows.
    if (r.stale && !graphicsEffect()) {
        // The effect is created only when none is set, so repeated refills of a stale row keep the
        // same one. The widget owns it, and setting null below deletes it.
        auto *dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.45);
        setGraphicsEffect(dim);
    } else if (!r.stale && graphicsEffect()) {
        setGraphicsEffect(nullptr);
    }

    refillToolTip();
    // The hover background is painted by the row itself and depends on the theme as well.
    update();
}

void RowView::refillToolTip()
{
    // The reason wins over the title; a failure, if there is one, follows on a line of its own.
    QString tip = m_row.reason.isEmpty() ? m_row.title : m_row.reason;
    // A target that is gone (the pane closed, the window shut) gets a word here and nowhere else.
    if (m_links) {
        const QString failure = m_links->failureFor(m_row.link);
        if (!failure.isEmpty())
            tip += QLatin1Char('\n') + failure;
    }
    setToolTip(tip);
}

// Built afresh from the row as it is now. The actions use this row as their context object, so a
// menu that outlives the row no longer triggers them. Opening the chat reads m_row at the time of
// the choice, whereas marking and hiding use the id captured below.
QMenu *RowView::contextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const QColor ink = menu->palette().color(QPalette::WindowText);
    if (m_row.opensHere()) {
        menu->addAction(symbolIcon(QStringLiteral("arrow.up.forward.app"), ink), QStringLiteral("Apri chat"), this,
                        &RowView::openLink);
        menu->addSeparator();
    }
    // The id is taken now: by the time the item is chosen, a poll may have refilled this row.
    const QString id = m_row.id;
    // The menu can stay open while the model goes away; the guarded pointer then turns null and
    // the action does nothing.
    QPointer<Model> model(m_model);
    // Returns a handler with its mode bound, so the three mark entries differ only in the word
    // they post.
    auto mark = [model, id](const QString &mode) {
        return [model, id, mode] {
            if (model)
                model->post(QStringLiteral("/api/mark"), id, mode);
        };
    };
    // Tested before the state: a chat marked by hand offers only the undo, even when its state is
    // needs_you.
    if (m_row.manual) {
        menu->addAction(symbolIcon(QStringLiteral("arrow.uturn.backward"), ink),
                        QStringLiteral("Annulla segno (torna allo stato reale)"), this, mark(QStringLiteral("clear")));
    } else if (m_row.state == QLatin1String("needs_you")) {
        menu->addAction(symbolIcon(QStringLiteral("checkmark.circle"), ink), QStringLiteral("Segna come letta"), this,
                        mark(QStringLiteral("done")));
    } else {
        menu->addAction(symbolIcon(QStringLiteral("bell"), ink), QStringLiteral("Segna come da leggere"), this,
                        mark(QStringLiteral("needs")));
    }
    menu->addSeparator();
    // Destructive: drawn in red, as the desktop marks such items.
    QAction *hide = menu->addAction(symbolIcon(QStringLiteral("xmark.bin"), QColor(0xd7, 0x28, 0x1e)),
                                    QStringLiteral("Rimuovi dal widget"), this, [model, id] {
                                        if (model)
                                            model->post(QStringLiteral("/api/hide"), id);
                                    });
    hide->setProperty("destructive", true);
    return menu;
}

void RowView::openLink()
{
    if (!m_row.opensHere() || !m_opener)
        return;
    // Strict mode rejects malformed text instead of repairing it. A plain word still parses as a
    // relative URL, which is why the scheme is tested too.
    const QUrl url(m_row.link, QUrl::StrictMode);
    // Something that is not a URL is ignored without a word, like a link that is not there.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    m_opener->open(url);
}

void RowView::paintEvent(QPaintEvent *)
{
    if (!m_hover)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(resolved(primaryColor(0.10), m_dark));
    p.drawRoundedRect(QRectF(rect()), 7, 7);
}

void RowView::enterEvent(QEnterEvent *event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void RowView::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

void RowView::mousePressEvent(QMouseEvent *event)
{
    // Pressing another button clears the flag, so a left release after it does not count as a
    // click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void RowView::mouseReleaseEvent(QMouseEvent *event)
{
    // Both press and release must be on the row: dragging off it before letting go cancels the
    // click.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        openLink();
}

void RowView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = contextMenu(this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}
