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

QImage statusImage(const StatusTitle &title, int height, const QColor &textColor)
{
    QFont font;
    font.setPixelSize(qMax(8, int(height * 0.68)));
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int glyph = height;
    int width = glyph;
    for (const StatusTitleRun &run : title)
        width += metrics.horizontalAdvance(run.text);

    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Four rounded squares, like the grid symbol the status item wears elsewhere.
    const double pad = height * 0.16;
    const double gap = height * 0.1;
    const double cell = (glyph - 2 * pad - gap) / 2;
    p.setPen(QPen(textColor, qMax(1.0, height / 14.0)));
    p.setBrush(Qt::NoBrush);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            const QRectF r(pad + col * (cell + gap), pad + row * (cell + gap), cell, cell);
            p.drawRoundedRect(r, cell * 0.25, cell * 0.25);
        }
    }

    p.setFont(font);
    int x = glyph;
    const int baseline = (height + metrics.ascent() - metrics.descent()) / 2;
    for (const StatusTitleRun &run : title) {
        p.setPen(run.orange ? kSystemOrange : textColor);
        p.drawText(x, baseline, run.text);
        x += metrics.horizontalAdvance(run.text);
    }
    return image;
}
