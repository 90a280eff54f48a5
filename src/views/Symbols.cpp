/*
 * Paints pictograms chosen by name and wraps them as pixmaps and icons. paintSymbol() walks a
 * chain of name comparisons, and the matching branch places its shape through Unit, in fractions
 * of the box. Outlined symbols share one rounded pen set up beforehand; filled ones bring their
 * own fill. symbolPixmap() supplies a transparent square to paint on, and symbolIcon() combines
 * two of those for different screen densities.
 */
#include "views/Symbols.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Points of the unit square scaled into the box.
struct Unit {
    QRectF box;
    // (0, 0) is the top left corner and y grows downwards. For a 16 by 16 box at (10, 20), u(0.5,
    // 0.25) is (18, 24).
    QPointF operator()(double x, double y) const
    {
        return {box.left() + x * box.width(), box.top() + y * box.height()};
    }
    // Lengths scale with the width alone. In a box that is not square the points stretch with the
    // height, but radii and pen widths do not.
    double len(double v) const { return v * box.width(); }
};

// The angle is the direction the arrow points in, in radians: 0 is right and pi is left. Both
// strokes run back from the tip, 0.6 radians (about 34 degrees) to either side of the shaft, and
// are drawn as one path so that they join at the tip.
void arrowHead(QPainter &p, QPointF tip, double angle, double size)
{
    const double spread = 0.6;
    QPainterPath head;
    head.moveTo(tip.x() - size * std::cos(angle - spread), tip.y() - size * std::sin(angle - spread));
    head.lineTo(tip);
    head.lineTo(tip.x() - size * std::cos(angle + spread), tip.y() - size * std::sin(angle + spread));
    p.drawPath(head);
}

} // namespace

void paintSymbol(QPainter &p, const QString &name, const QRectF &box, const QColor &color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const Unit u{box};
    // A box 16 wide gets a pen of 1.76; below about 11 the minimum of 1.2 takes over, so small
    // symbols do not fade away.
    QPen pen(color, std::max(1.2, u.len(0.11)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);

    if (name == QLatin1String("exclamationmark.circle.fill")) {
        QPainterPath path;
        path.addEllipse(QRectF(u(0.04, 0.04), u(0.96, 0.96)));
        path.addRoundedRect(QRectF(u(0.44, 0.2), u(0.56, 0.6)), u.len(0.05), u.len(0.05));
        path.addEllipse(QRectF(u(0.43, 0.67), u(0.57, 0.81)));
        // Areas covered twice stay empty under this rule, so the bar and the dot are holes in the
        // disc and show whatever lies behind it.
        path.setFillRule(Qt::OddEvenFill);
        p.fillPath(path, color);
    } else if (name == QLatin1String("bolt.fill")) {
        QPainterPath path;
        path.moveTo(u(0.6, 0.02));
        path.lineTo(u(0.16, 0.56));
        path.lineTo(u(0.47, 0.56));
        path.lineTo(u(0.38, 0.98));
        path.lineTo(u(0.84, 0.42));
        path.lineTo(u(0.53, 0.42));
        path.closeSubpath();
        p.fillPath(path, color);
    } else if (name == QLatin1String("chevron.down") || name == QLatin1String("chevron.up")) {
        const bool down = name.endsWith(QLatin1String("down"));
        // Since y grows downwards, "down" has its ends at 0.35 and its middle lower, at 0.65; "up"
        // swaps the two.
        const double a = down ? 0.35 : 0.65, b = down ? 0.65 : 0.35;
        p.drawPolyline(QPolygonF{u(0.18, a), u(0.5, b), u(0.82, a)});
    } else if (name == QLatin1String("arrow.up.left.and.arrow.down.right")) {
        p.drawLine(u(0.14, 0.14), u(0.42, 0.42));
        p.drawLine(u(0.58, 0.58), u(0.86, 0.86));
        p.drawPolyline(QPolygonF{u(0.14, 0.46), u(0.14, 0.14), u(0.46, 0.14)});
        p.drawPolyline(QPolygonF{u(0.54, 0.86), u(0.86, 0.86), u(0.86, 0.54)});
    } else if (name == QLatin1String("xmark")) {
        p.drawLine(u(0.2, 0.2), u(0.8, 0.8));
        p.drawLine(u(0.8, 0.2), u(0.2, 0.8));
    } else if (name == QLatin1String("arrow.clockwise")) {
        const QRectF ring(u(0.14, 0.16), u(0.86, 0.88));
        // From about two o'clock clockwise all the way round to twelve, where the head points on.
        p.drawArc(ring, 30 * 16, -300 * 16);
        // The arc ends at 30 - 300 = -270 degrees, the same as 90, which is the top of the ring.
        // Angle 0 makes the head point right, the way a clockwise turn moves there.
        const QPointF tip(ring.center().x(), ring.top());
        arrowHead(p, tip, 0, u.len(0.3));
    } else if (name == QLatin1String("checkmark")) {
        p.drawPolyline(QPolygonF{u(0.16, 0.54), u(0.4, 0.78), u(0.86, 0.22)});
    } else if (name == QLatin1String("checkmark.circle")) {
        p.drawEllipse(QRectF(u(0.06, 0.06), u(0.94, 0.94)));
        p.drawPolyline(QPolygonF{u(0.3, 0.52), u(0.44, 0.66), u(0.7, 0.36)});
    } else if (name == QLatin1String("gearshape")) {
        const QPointF c = u(0.5, 0.5);
        // Eight teeth, 45 degrees apart, each a short stroke from the body's rim at 0.3 out to
        // 0.44.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(c.x() + u.len(0.3) * std::cos(a), c.y() + u.len(0.3) * std::sin(a)),
                       QPointF(c.x() + u.len(0.44) * std::cos(a), c.y() + u.len(0.44) * std::sin(a)));
        }
        p.drawEllipse(c, u.len(0.3), u.len(0.3));
        p.drawEllipse(c, u.len(0.11), u.len(0.11));
    } else if (name == QLatin1String("bell")) {
        QPainterPath path;
        // Runs along the bottom rim, up the right side, over the top and down the left, ending on
        // its starting point, so the outline closes without closeSubpath().
        path.moveTo(u(0.16, 0.74));
        path.lineTo(u(0.84, 0.74));
        path.cubicTo(u(0.74, 0.62), u(0.76, 0.5), u(0.76, 0.42));
        path.cubicTo(u(0.76, 0.18), u(0.24, 0.18), u(0.24, 0.42));
        path.cubicTo(u(0.24, 0.5), u(0.26, 0.62), u(0.16, 0.74));
        p.drawPath(path);
        p.drawLine(u(0.42, 0.88), u(0.58, 0.88));
    } else if (name == QLatin1String("arrow.uturn.backward")) {
        QPainterPath path;
        path.moveTo(u(0.2, 0.36));
        path.lineTo(u(0.62, 0.36));
        path.cubicTo(u(0.92, 0.36), u(0.92, 0.84), u(0.62, 0.84));
        path.lineTo(u(0.4, 0.84));
        p.drawPath(path);
        // The tip lies just left of the line's start at 0.2, so the head covers the line's rounded
        // end.
        arrowHead(p, u(0.18, 0.36), M_PI, u.len(0.22));
    } else if (name == QLatin1String("xmark.bin")) {
        p.drawRoundedRect(QRectF(u(0.12, 0.3), u(0.88, 0.88)), u.len(0.08), u.len(0.08));
        p.drawLine(u(0.08, 0.16), u(0.92, 0.16));
        p.drawLine(u(0.38, 0.46), u(0.62, 0.72));
        p.drawLine(u(0.62, 0.46), u(0.38, 0.72));
    } else if (name == QLatin1String("arrow.up.forward.app")) {
        p.drawRoundedRect(QRectF(u(0.08, 0.08), u(0.92, 0.92)), u.len(0.18), u.len(0.18));
        p.drawLine(u(0.36, 0.64), u(0.66, 0.34));
        p.drawPolyline(QPolygonF{u(0.4, 0.34), u(0.66, 0.34), u(0.66, 0.6)});
    } else if (name == QLatin1String("rectangle.bottomthird.inset.filled")) {
        p.drawRoundedRect(QRectF(u(0.06, 0.16), u(0.94, 0.84)), u.len(0.12), u.len(0.12));
        // The inner bar is filled without a pen, whose width would otherwise make it larger on all
        // sides.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(u(0.18, 0.56), u(0.82, 0.72)), u.len(0.04), u.len(0.04));
    } else if (name == QLatin1String("rectangle.dashed")) {
        pen.setStyle(Qt::DashLine);
        // Round caps would lengthen each dash by half a pen width at both ends and eat into the
        // gaps.
        pen.setCapStyle(Qt::FlatCap);
        // The painter holds its own copy of the pen, so the changed one has to be set again.
        p.setPen(pen);
        p.drawRoundedRect(QRectF(u(0.06, 0.16), u(0.94, 0.84)), u.len(0.12), u.len(0.12));
    }
    p.restore();
}

QPixmap symbolPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    // The product is rounded to whole pixels: size 16 at ratio 1.5 gives 24, size 15 gives 23.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintSymbol(p, name, QRectF(0, 0, size, size), color);
    return pixmap;
}

QIcon symbolIcon(const QString &name, const QColor &color, int size)
{
    // Holds the symbol at ratios 1 and 2, so for size 16 there are images of 16 and 32 pixels for
    // Qt to choose from.
    QIcon icon;
    icon.addPixmap(symbolPixmap(name, color, size, 1.0));
    icon.addPixmap(symbolPixmap(name, color, size, 2.0));
    return icon;
}
