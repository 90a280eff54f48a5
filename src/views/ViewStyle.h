#pragma once

#include "appearance/Palette.h"

#include <QColor>
#include <QFont>

// The compact bar's measures are in points, as on the desktop where one point is one logical
// pixel. Qt sizes fonts in typographic points against the screen's dots per inch, so a size is
// turned into the point size that draws it that many logical pixels high.
QFont systemFont(double size, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(double size, QFont::Weight weight = QFont::Normal);

// `color` resolved for the look in force.
QColor resolved(const DynColor &color, bool dark);

class QWidget;
// Sets the colour the widget draws its text in.
void setTextColor(QWidget *widget, const QColor &color);
