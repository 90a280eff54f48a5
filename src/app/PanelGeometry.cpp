/*
 * Stateless arithmetic that turns a screen's usable area, an anchor code and a panel size into
 * positions, frames and size limits.
 */
#include "app/PanelGeometry.h"

namespace PanelGeometry {

std::optional<QPoint> anchoredOrigin(const QString &anchor, const QRect &available, const QSize &size)
{
    // Needed before the letter tests: "free" neither ends in l nor starts with t, so it would land
    // at the bottom right.
    if (anchor == QLatin1String("free"))
        return std::nullopt;
    // One past the last pixel, unlike QRect::right(): with x 0 and width 1920, a panel 300 wide
    // starts at 1604.
    const int right = available.x() + available.width();
    const int bottom = available.y() + available.height();
    const int x = anchor.endsWith(QLatin1Char('l')) ? available.x() + kAnchorMargin
                                                    : right - size.width() - kAnchorMargin;
    const int y = anchor.startsWith(QLatin1Char('t')) ? available.y() + kAnchorMargin
                                                      : bottom - size.height() - kAnchorMargin;
    return QPoint(x, y);
}

QRect modeFrame(const QRect &frame, int height, const QString &anchor)
{
    QRect next(frame.x(), frame.y(), frame.width(), height);
    // A frame at y 100, 360 high, shrunk to 32 moves to y 428, so its bottom stays at 460.
    if (anchor.startsWith(QLatin1Char('b')))
        next.moveTop(frame.y() + frame.height() - height);
    return next;
}

QPoint firstOrigin(const QRect &available)
{
    return {available.x() + available.width() - kFirstRight, available.y() + kFirstTop};
}

Limits limitsFor(bool slim)
{
    if (slim)
        return {QSize(kMinWidth, kSlimHeight), QSize(kMaxExtent, kSlimHeight)};
    return {QSize(kMinWidth, kMinExpandedHeight), QSize(kMaxExtent, kMaxExtent)};
}

} // namespace PanelGeometry
