#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

// The rules that place and size the floating panel, in screen coordinates (y downwards).
namespace PanelGeometry {

constexpr int kWidth = 300;
constexpr int kSlimHeight = 32;
constexpr int kExpandedHeight = 360;
constexpr int kMinWidth = 240;
constexpr int kMinExpandedHeight = 120;
constexpr int kMaxExtent = 10000;
// Distance kept from the screen's usable area at an anchor.
constexpr int kAnchorMargin = 16;
// Where a panel without a saved frame starts: this far in from the right and down from the top.
constexpr int kFirstRight = 320;
constexpr int kFirstTop = 20;

// Top-left corner of a `size` panel at `anchor` ("tl", "tr", "bl", "br") on a screen whose usable
// area is `available`; nothing for "free", which the user places.
std::optional<QPoint> anchoredOrigin(const QString &anchor, const QRect &available, const QSize &size);

// The frame after switching to a mode `height` high: the width stays, and so does the top edge,
// or the bottom edge when the panel sits at a bottom corner.
QRect modeFrame(const QRect &frame, int height, const QString &anchor);

// Where a panel without a saved frame goes.
QPoint firstOrigin(const QRect &available);

struct Limits {
    QSize minimum;
    QSize maximum;
};
// The sizes the user may give the panel by hand in each mode.
Limits limitsFor(bool slim);

} // namespace PanelGeometry
