#pragma once

#include "appearance/Palette.h"

#include <QtGlobal>

struct Row;

// The label colour of the look in force (white on dark, black on light) at an opacity; the
// compact bar draws every neutral text and fill with it so its tint stays readable in both looks.
DynColor primaryColor(double opacity);

// The colour of a percentage (of a plan limit or of a context window). The thresholds are
// inclusive: 40, 70 and 90 already take the stronger colour.
DynColor levelColor(qint64 pct);

// The state colour of a chat: confirmations before the user's turn before work; the rest grey.
DynColor dotColor(const Row &row);
