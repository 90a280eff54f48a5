/*
 * Shows the plan limits as a titled column of rows, with a button that asks for fresh figures. A
 * click only runs the callback; the arrow starts turning when setBusy(true) comes in and eases
 * back upright after setBusy(false). setLimits keeps the last limits and time, so setDark can
 * refill the rows in the new look without fresh data.
 */
#include "views/LimitsView.h"

#include "views/Bar.h"
#include "views/Divider.h"
#include "views/Levels.h"
#include "views/Symbols.h"
#include "views/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

// --- Refresh button --------------------------------------------------------------------------

RefreshButton::RefreshButton(QWidget *parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(QStringLiteral("Rileggi i limiti adesso"));
    // A full turn every 0.9 s, linear, for as long as the refresh runs.
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(360.0);
    m_spin.setDuration(900);
    m_spin.setLoopCount(-1);
    m_spin.setEasingCurve(QEasingCurve::Linear);
    // The start value is left out here because setBusy sets it from the angle the spin has
    // reached.
    m_settle.setEndValue(0.0);
    m_settle.setDuration(350);
    m_settle.setEasingCurve(QEasingCurve::InOutQuad);
    // Both animations write the same angle, so setBusy stops one before it starts the other.
    for (QVariantAnimation *animation : {&m_spin, &m_settle})
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_angle = value.toDouble();
            update();
        });
}

QSize RefreshButton::sizeHint() const
{
    return {16, 16};
}

void RefreshButton::setBusy(bool busy)
{
    // Disabled while busy, so a second click can't ask for another refresh.
    setEnabled(!busy);
    if (busy) {
        // A repeated busy call leaves the running spin alone; starting over would throw the arrow
        // back to 0.
        if (m_spin.state() != QAbstractAnimation::Running) {
            m_settle.stop();
            m_spin.start();
        }
        return;
    }
    // If nothing was spinning, there is no angle to ease back from.
    if (m_spin.state() != QAbstractAnimation::Running)
        return;
    m_spin.stop();
    // Stopping keeps the last angle. From 270 degrees the arrow turns back through 135 to 0, not
    // on to 360.
    m_settle.setStartValue(m_angle);
    m_settle.start();
}

void RefreshButton::setDark(bool dark)
{
    m_dark = dark;
    update();
}

void RefreshButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double side = 11; // the symbol at the 10.5-point size of the section's title
    const QPointF centre = QRectF(rect()).center();
    // The origin moves to the centre before the rotation, so the symbol turns in place; its
    // rectangle therefore runs from -5.5 to 5.5 around the origin.
    p.translate(centre);
    p.rotate(m_angle);
    // A disabled button keeps its colour: it is only ever disabled while it spins.
    paintSymbol(p, QStringLiteral("arrow.clockwise"), QRectF(-side / 2, -side / 2, side, side),
                resolved(primaryColor(0.74), m_dark));
}

// --- One limit -------------------------------------------------------------------------------

LimitRowView::LimitRowView(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    m_nameLabel = new QLabel(this);
    m_nameLabel->setFont(systemFont(10.5));
    m_resetLabel = new QLabel(this);
    m_resetLabel->setFont(systemFont(10.5));
    m_pctLabel = new QLabel(this);
    m_pctLabel->setFont(monospacedFont(11, QFont::DemiBold));
    // A fixed width keeps the reset text in place when the figure goes from 9% to 100%.
    m_pctLabel->setFixedWidth(34);
    m_pctLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(m_nameLabel);
    line->addStretch(1);
    line->addWidget(m_resetLabel);
    line->addWidget(m_pctLabel);
    column->addLayout(line);
    m_bar = new Bar(0, this);
    column->addWidget(m_bar);
}

// The look comes with each call and is not stored in the row, so changing it means filling the row
// again.
void LimitRowView::setLimit(const Limit &limit, double now, bool dark)
{
    m_name = limit.name;
    m_nameLabel->setText(limit.name);
    m_resetLabel->setText(limit.reset(now));
    m_pctLabel->setText(QString::number(limit.pct) + QLatin1Char('%'));
    setTextColor(m_nameLabel, resolved(primaryColor(0.86), dark));
    setTextColor(m_resetLabel, resolved(primaryColor(0.64), dark));
    setTextColor(m_pctLabel, resolved(levelColor(limit.pct), dark));
    m_bar->setPct(limit.pct);
    m_bar->setDark(dark);
}

// --- Section ---------------------------------------------------------------------------------

LimitsView::LimitsView(std::function<void()> onRefresh, QWidget *parent)
    : QWidget(parent), m_onRefresh(std::move(onRefresh))
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_divider = new Divider(this);
    outer->addWidget(m_divider);

    m_content = new QVBoxLayout;
    m_content->setContentsMargins(12, 8, 12, 8);
    m_content->setSpacing(6);
    outer->addLayout(m_content);

    auto *title = new QHBoxLayout;
    title->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(QStringLiteral("Limiti del piano"), this);
    m_title->setFont(systemFont(10.5, QFont::DemiBold));
    m_refresh = new RefreshButton(this);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] {
        if (m_onRefresh)
            m_onRefresh();
    });
    title->addWidget(m_title);
    title->addStretch(1);
    title->addWidget(m_refresh);
    m_content->addLayout(title);
    restyle();
}

void LimitsView::setLimits(const Limits &limits, double now)
{
    // setDark passes m_limits itself, which makes this a self-assignment that changes nothing.
    m_limits = limits;
    m_now = now;
    // Rows are kept by position and refilled: the list is two limits long and keeps its order,
    // so nothing is torn down between polls.
    while (m_rows.size() > limits.size())
        delete m_rows.takeLast();
    // New rows are appended below the title, so position i in m_rows is also the order on screen.
    while (m_rows.size() < limits.size()) {
        auto *row = new LimitRowView(this);
        m_content->addWidget(row);
        m_rows.append(row);
    }
    for (int i = 0; i < limits.size(); ++i)
        m_rows[i]->setLimit(limits[i], now, m_dark);
}

void LimitsView::setBusy(bool busy)
{
    m_refresh->setBusy(busy);
}

void LimitsView::setDark(bool dark)
{
    m_dark = dark;
    restyle();
    // Rows get their colours only through setLimits. The stored time is reused, so the reset texts
    // stay as they were until new figures arrive.
    setLimits(m_limits, m_now);
}

void LimitsView::restyle()
{
    // Covers only the fixed parts, as it also runs in the constructor before there are rows.
    setTextColor(m_title, resolved(primaryColor(0.64), m_dark));
    m_divider->setDark(m_dark);
    m_refresh->setDark(m_dark);
}
