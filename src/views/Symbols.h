#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

// The few pictograms the compact bar and its menus use, drawn with the painter so they look the
// same on every desktop whatever icon theme it has. Names follow the desktop symbol set the
// views were designed with ("bolt.fill", "chevron.down", ...); an unknown name draws nothing.
void paintSymbol(QPainter &painter, const QString &name, const QRectF &box, const QColor &color);

// One symbol as a square image of `size` logical pixels at the given device pixel ratio.
QPixmap symbolPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
QIcon symbolIcon(const QString &name, const QColor &color, int size = 16);
