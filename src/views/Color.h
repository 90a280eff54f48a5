#pragma once

#include "appearance/Palette.h"

#include <QColor>

// The appearance logic speaks plain sRGB components; widgets paint with QColor.
inline QColor toQColor(const Rgba &c)
{
    return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                            static_cast<float>(c.a));
}

inline QColor toQColor(const DynColor &c, bool darkAppearance)
{
    return toQColor(c.resolve(darkAppearance));
}
