#pragma once

#include <QList>
#include <QString>

// A colour as plain sRGB components in 0…1 with an opacity; views turn it into their toolkit's
// colour type.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;

    friend bool operator==(const Rgba &x, const Rgba &y)
    {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
};

// One of the eight colour palettes. Colours are asked by lightness and chroma at the palette's
// hue in OKLCH; `k` scales every chroma (0 gives greys).
struct PaletteDef {
    QString id;
    QString name;
    double hue = 0;
    double k = 1;

    Rgba color(double lightness, double chroma, double opacity = 1) const;
    Rgba accent(bool dark) const;
    Rgba wall(bool dark) const;
};

// Every palette, the default ("petrolio") first.
const QList<PaletteDef> &PALETTES();

// The palette with this id, or the default one.
const PaletteDef &paletteDef(const QString &id);

// OKLCH → sRGB, clamped per channel in linear light, then gamma-encoded.
Rgba oklchToSrgb(double lightness, double chroma, double hueDegrees, double opacity = 1);

// A colour with one value for the dark look and one for the light look.
struct DynColor {
    Rgba dark;
    Rgba light;
    Rgba resolve(bool darkAppearance) const { return darkAppearance ? dark : light; }
};

inline DynColor dyn(Rgba dark, Rgba light) { return DynColor{dark, light}; }

// The state colours shared by the native views.
namespace StateColors {
// Chats waiting for the user; the needs counter.
inline const DynColor amber = dyn({1.0, 0.69, 0.0}, {0.8, 0.5, 0.0});
// Chats asking for a confirmation; percentages from 70.
inline const DynColor orange = dyn({1.0, 0.53, 0.0}, {0.85, 0.38, 0.0});
// Working chats; the working counter.
inline const DynColor teal = dyn({0.0, 0.82, 0.75}, {0.0, 0.55, 0.5});
// Percentages from 40.
inline const DynColor yellow = dyn({1.0, 0.84, 0.04}, {0.62, 0.47, 0.0});
// Percentages from 90.
inline const DynColor red = dyn({1.0, 0.23, 0.19}, {0.84, 0.16, 0.12});
} // namespace StateColors
