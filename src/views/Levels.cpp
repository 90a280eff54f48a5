/*
 * Maps an opacity, a percentage or a chat's state to a colour with a dark and a light value; which
 * one applies is decided later, when the caller resolves it.
 */
#include "views/Levels.h"

#include "model/Row.h"

DynColor primaryColor(double opacity)
{
    return dyn({1, 1, 1, opacity}, {0, 0, 0, opacity});
}

DynColor levelColor(qint64 pct)
{
    if (pct >= 90)
        return StateColors::red;
    if (pct >= 70)
        return StateColors::orange;
    if (pct >= 40)
        return StateColors::yellow;
    return primaryColor(0.88);
}

DynColor dotColor(const Row &row)
{
    // Tested before the state, so a chat with "confirm" is orange even while its state is
    // "needs_you".
    if (row.askKind == QLatin1String("confirm"))
        return StateColors::orange;
    if (row.state == QLatin1String("needs_you"))
        return StateColors::amber;
    if (row.state == QLatin1String("working") || row.state == QLatin1String("waiting"))
        return StateColors::teal;
    // The desktop's neutral grey (as dark and light toolkits draw it), at 60 %.
    return dyn({152 / 255.0, 152 / 255.0, 157 / 255.0, 0.6}, {142 / 255.0, 142 / 255.0, 147 / 255.0, 0.6});
}
