/*
 * Draws small pictograms as vector shapes and offers them as a painting call, an icon, a
 * standalone widget or a tool button. The icon, the widget and the button all come down to
 * paintSoundSymbol(), whose coordinates are fractions of the rectangle it is given, so one set of
 * numbers serves any size. A button from symbolButton() carries just the number of its symbol;
 * resetSymbolIcons() turns that into an icon, so it has to run after the buttons exist and again
 * when the text colour changes.
 */
#include "views/SoundSymbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolButton>

void paintSoundSymbol(QPainter &painter, const QRectF &r, SoundSymbol symbol, const QColor &colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double w = r.width(), h = r.height(), x = r.left(), y = r.top();
    auto speaker = [&] {
        QPainterPath body;
        body.moveTo(x + 0.08 * w, y + 0.36 * h);
        body.lineTo(x + 0.28 * w, y + 0.36 * h);
        body.lineTo(x + 0.52 * w, y + 0.14 * h);
        body.lineTo(x + 0.52 * w, y + 0.86 * h);
        body.lineTo(x + 0.28 * w, y + 0.64 * h);
        body.lineTo(x + 0.08 * w, y + 0.64 * h);
        body.closeSubpath();
        painter.drawPath(body);
    };
    // Leaves the painter with a pen and no brush, so speaker() has to run first: drawn afterwards,
    // the body would come out as an outline. The arcs share a centre on the speaker's right edge,
    // at 0.52 of the width; in a box 16 wide their radii are 2.24, 4.32 and 6.4.
    auto waves = [&](int count) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(colour, std::max(1.2, w * 0.08), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < count; ++i) {
            const double radius = 0.14 * w + i * 0.13 * w;
            const QRectF arc(x + 0.52 * w - radius, y + 0.5 * h - radius, 2 * radius, 2 * radius);
            // Qt counts arc angles in sixteenths of a degree from three o'clock, so this spans 50
            // degrees below to 50 above and opens to the right.
            painter.drawArc(arc, -50 * 16, 100 * 16);
        }
    };
    switch (symbol) {
    case SoundSymbol::Play: {
        QPainterPath play;
        play.moveTo(x + 0.25 * w, y + 0.15 * h);
        play.lineTo(x + 0.85 * w, y + 0.5 * h);
        play.lineTo(x + 0.25 * w, y + 0.85 * h);
        play.closeSubpath();
        painter.drawPath(play);
        break;
    }
    case SoundSymbol::Trash: {
        painter.drawRoundedRect(QRectF(x + 0.15 * w, y + 0.18 * h, 0.7 * w, 0.1 * h), 1, 1);
        painter.drawRect(QRectF(x + 0.38 * w, y + 0.08 * h, 0.24 * w, 0.12 * h));
        QPainterPath can;
        can.moveTo(x + 0.22 * w, y + 0.32 * h);
        can.lineTo(x + 0.78 * w, y + 0.32 * h);
        can.lineTo(x + 0.72 * w, y + 0.92 * h);
        can.lineTo(x + 0.28 * w, y + 0.92 * h);
        can.closeSubpath();
        painter.drawPath(can);
        break;
    }
    case SoundSymbol::Speaker:
        speaker();
        break;
    case SoundSymbol::SpeakerWave1:
        speaker();
        waves(1);
        break;
    case SoundSymbol::SpeakerWave3:
        speaker();
        waves(3);
        break;
    case SoundSymbol::Moon: {
        QPainterPath moon;
        moon.addEllipse(QRectF(x + 0.12 * w, y + 0.12 * h, 0.76 * w, 0.76 * h));
        QPainterPath bite;
        bite.addEllipse(QRectF(x + 0.38 * w, y + 0.02 * h, 0.62 * w, 0.62 * h));
        // The second ellipse reaches past the first at the top right, so taking it away leaves a
        // crescent at the lower left.
        painter.drawPath(moon.subtracted(bite));
        break;
    }
    }
    painter.restore();
}

QIcon soundSymbolIcon(SoundSymbol symbol, const QColor &colour, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    // The pixmap has twice the pixels, but the painter still works in logical units: size 12 gives
    // 24 by 24 pixels, painted as a 12 by 12 box.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSoundSymbol(painter, QRectF(0, 0, size, size), symbol, colour);
    painter.end();
    return QIcon(pixmap);
}

SymbolView::SymbolView(SoundSymbol symbol, int size, QWidget *parent)
    : QWidget(parent)
    , m_symbol(symbol)
{
    setFixedSize(size, size);
    setProperty("tone", QByteArray("secondary"));
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor colour = palette().color(QPalette::WindowText);
    if (!isEnabled())
        colour.setAlphaF(colour.alphaF() * 0.4f);
    paintSoundSymbol(painter, QRectF(rect()), m_symbol, colour);
}

QToolButton *symbolButton(SoundSymbol symbol, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    // resetSymbolIcons() finds its buttons by this property and leaves tool buttons without it
    // alone.
    button->setProperty("symbol", int(symbol));
    button->setIconSize(QSize(12, 12));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void resetSymbolIcons(QWidget *root)
{
    // Taken from the active group, so the icons do not depend on whether the window is active or
    // root is enabled at the time of the call.
    const QColor primary = root->palette().color(QPalette::Active, QPalette::WindowText);
    for (QToolButton *button : root->findChildren<QToolButton *>()) {
        const QVariant symbol = button->property("symbol");
        if (symbol.isValid())
            button->setIcon(soundSymbolIcon(SoundSymbol(symbol.toInt()), primary, 12));
    }
}
