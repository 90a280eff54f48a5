#include "views/Divider.h"

#include "views/Levels.h"
#include "views/ViewStyle.h"

#include <QPainter>

namespace {
// The separator shade, and the share of it the bar draws.
constexpr double kSeparator = 0.25;
constexpr double kOpacity = 0.25;
} // namespace

Divider::Divider(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::setDark(bool dark)
{
    m_dark = dark;
    update();
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), resolved(primaryColor(kSeparator * kOpacity), m_dark));
}
