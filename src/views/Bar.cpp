/*
 * Paints a thin rounded bar: a faint track across the full width, then a fill whose length and
 * colour follow the percentage. The setters store a value and request a repaint only when it
 * differs, and paintEvent() reads what they stored.
 */
#include "views/Bar.h"

#include "views/Levels.h"
#include "views/ViewStyle.h"

#include <QPainter>

#include <algorithm>

Bar::Bar(qint64 pct, QWidget *parent) : QWidget(parent), m_pct(pct)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(3);
}

void Bar::setPct(qint64 pct)
{
    if (pct == m_pct)
        return;
    m_pct = pct;
    update();
}

void Bar::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    update();
}

// The percentage is clamped first: at a width of 200, 25 gives 50, 150 gives 200 and -5 gives 0.
double Bar::fillWidth(qint64 pct, double width)
{
    return width * static_cast<double>(std::clamp<qint64>(pct, 0, 100)) / 100.0;
}

void Bar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF all = rect();
    const double radius = all.height() / 2;
    p.setBrush(resolved(primaryColor(0.14), m_dark));
    p.drawRoundedRect(all, radius, radius);
    const double fill = fillWidth(m_pct, all.width());
    if (fill <= 0)
        return;
    // The colour is chosen from the unclamped percentage, so levelColor() can receive values below
    // 0 or above 100.
    p.setBrush(resolved(levelColor(m_pct), m_dark));
    p.drawRoundedRect(QRectF(all.left(), all.top(), fill, all.height()), radius, radius);
}
