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

class QString;
// Makes the widget's tooltip show as the plain text it holds: a chat's title, reason or model
// name comes from outside, and Qt would draw one that looks like markup as rich text (images,
// colours, links). toolTip() keeps the text itself.
void showToolTipAsPlainText(QWidget *widget);
// `text`, written so that a tooltip shows it letter for letter, line breaks kept.
QString plainToolTipText(const QString &text);
