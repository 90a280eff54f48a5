#include "app/StatusTitle.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

StatusTitle statusTitle(int needs, int working)
{
    StatusTitle title;
    if (needs > 0) {
        title.append({QStringLiteral(" %1!").arg(needs), true});
        if (working > 0)
            title.append({QStringLiteral(" %1").arg(working), false});
    } else {
        title.append({QStringLiteral(" %1").arg(working), false});
    }
    return title;
}

QString plainText(const StatusTitle &title)
{
    QString text;
    for (const StatusTitleRun &run : title)
        text += run.text;
    return text;
}

QImage statusImage(const StatusTitle &title, int size, const QColor &textColor, bool haloed)
{
    // Tray hosts show square icons (a wider image is shrunk into the square), so the counters get
    // the square to themselves, one run per line, over a faint grid glyph that keeps the icon
    // recognisable.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const double pad = size * 0.08;
    const double gap = size * 0.08;
    const double cell = (size - 2 * pad - gap) / 2;
    QColor glyph = textColor;
    glyph.setAlphaF(0.25f);
    p.setPen(QPen(glyph, qMax(1.0, size / 16.0)));
    p.setBrush(Qt::NoBrush);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            const QRectF r(pad + col * (cell + gap), pad + row * (cell + gap), cell, cell);
            p.drawRoundedRect(r, cell * 0.25, cell * 0.25);
        }
    }

    const int lines = qMax(1, int(title.size()));
    const double lineHeight = double(size) / lines;
    for (int i = 0; i < title.size(); ++i) {
        const QString text = title[i].text.trimmed();
        QFont font;
        font.setBold(true);
        int px = qMax(6, int(lineHeight * (lines == 1 ? 0.8 : 0.9)));
        font.setPixelSize(px);
        while (px > 6 && QFontMetrics(font).horizontalAdvance(text) > size * 0.98) {
            font.setPixelSize(--px);
        }
        const QColor ink = title[i].orange ? kSystemOrange : textColor;
        const QRectF line(0, i * lineHeight, size, lineHeight);
        if (!haloed) {
            p.setFont(font);
            p.setPen(ink);
            p.drawText(line, Qt::AlignCenter, text);
            continue;
        }
        // The halo is the outline of the digits drawn wide under them, so it shows only as a rim
        // around each stroke; at 16 px a pixel-wide rim is all the room there is.
        const QFontMetricsF fm(font);
        const QPointF baseline(line.left() + (line.width() - fm.horizontalAdvance(text)) / 2,
                               line.top() + (line.height() - fm.height()) / 2 + fm.ascent());
        QPainterPath path;
        path.addText(baseline, font, text);
        const bool lightInk = title[i].orange || ink.lightness() >= 128;
        QColor halo = lightInk ? QColor(0x10, 0x10, 0x10) : QColor(Qt::white);
        halo.setAlphaF(0.85f);
        p.strokePath(path, QPen(halo, qMax(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.fillPath(path, ink);
    }
    return image;
}
