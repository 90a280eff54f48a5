#pragma once

// Checks for pictures that tests leave for people to look at: a test that saves a blank picture,
// or one of a window that something else covered, must not pass.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cstdlib>

// Why `area` of `image` (all of it by default) shows nothing, or "" when it shows something: a
// picture is blank when one colour covers nearly all of it or it has only a handful of colours.
inline QString blankness(const QImage &image, QRect area = {})
{
    if (image.isNull())
        return QStringLiteral("no picture");
    area = area.isNull() ? image.rect() : area.intersected(image.rect());
    if (area.isEmpty())
        return QStringLiteral("nothing of the picture is in the area");
    QHash<QRgb, int> counts;
    int samples = 0;
    const int stepX = std::max(1, area.width() / 60), stepY = std::max(1, area.height() / 60);
    for (int y = area.top(); y <= area.bottom(); y += stepY)
        for (int x = area.left(); x <= area.right(); x += stepX, ++samples)
            ++counts[image.pixel(x, y) | 0xff000000u];
    const auto top = std::max_element(counts.begin(), counts.end());
    const double share = double(top.value()) / samples;
    if (counts.size() < 8 || share > 0.97)
        return QStringLiteral("blank: %1 colours, %2 % of it %3")
            .arg(counts.size())
            .arg(qRound(share * 100))
            .arg(QColor(top.key()).name());
    return {};
}

// Whether `captured` shows `expected` (the same size): most sampled pixels alike. A window the
// screen grab caught covered by another one fails this against the window's own rendering.
inline bool looksAlike(const QImage &captured, const QImage &expected)
{
    if (captured.isNull() || expected.isNull() || captured.size() != expected.size())
        return false;
    int alike = 0, samples = 0;
    const int stepX = std::max(1, expected.width() / 80), stepY = std::max(1, expected.height() / 8);
    for (int y = 0; y < expected.height(); y += stepY)
        for (int x = 0; x < expected.width(); x += stepX, ++samples) {
            const QRgb a = captured.pixel(x, y), b = expected.pixel(x, y);
            alike += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) <= 24;
        }
    return samples > 0 && alike >= samples * 9 / 10;
}
