/*
 * Paints a single line of text and shortens it at paint time to the width the layout grants. The
 * full text stays in m_text, so widening the widget brings the hidden part back.
 */
#include "views/TextLine.h"

#include <QEvent>
#include <QPainter>

TextLine::TextLine(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void TextLine::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The width hint depends on the text, so the layout must ask again; a new colour needs just a
    // repaint.
    updateGeometry();
    update();
}

void TextLine::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QString TextLine::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize TextLine::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(m_text) + 1, metrics.height()};
}

QSize TextLine::minimumSizeHint() const
{
    // The zero width lets a layout squeeze the line below its text, which shownText() then cuts.
    return {0, fontMetrics().height()};
}

void TextLine::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(m_color);
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

void TextLine::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // The height is pinned to the font's, so it has to be set anew for each font.
        setFixedHeight(fontMetrics().height());
        updateGeometry();
    }
    QWidget::changeEvent(event);
}
