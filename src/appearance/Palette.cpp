/*
 * Turns palette entries into sRGB colours. A PaletteDef supplies the hue and a chroma factor,
 * callers or its own helpers supply lightness and chroma, and oklchToSrgb does the conversion. The
 * palettes live in one list built on first use, whose first entry is also the fallback for unknown
 * ids.
 */
#include "appearance/Palette.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

double encodeSrgb(double linear)
{
    // Colours outside sRGB can give channels below 0 or above 1; clamping first also keeps a
    // negative base away from pow.
    const double x = std::clamp(linear, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

} // namespace

// Chroma and hue become the a and b axes. With chroma 0 both vanish, the three cone values are
// equal and so are red, green and blue: lightness 0.82 cubes to about 0.551 and encodes to about
// 0.768 in each channel.
Rgba oklchToSrgb(double lightness, double chroma, double hueDegrees, double opacity)
{
    const double h = hueDegrees * kPi / 180.0;
    const double a = chroma * std::cos(h);
    const double b = chroma * std::sin(h);

    // Oklab → LMS' → LMS (cubed) → linear sRGB, with Björn Ottosson's published matrices.
    const double l_ = lightness + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = lightness - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = lightness - 0.0894841775 * a - 1.2914855480 * b;
    const double l = l_ * l_ * l_;
    const double m = m_ * m_ * m_;
    const double s = s_ * s_ * s_;

    const double r = +4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    const double bl = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
    return Rgba{encodeSrgb(r), encodeSrgb(g), encodeSrgb(bl), opacity};
}

Rgba PaletteDef::color(double lightness, double chroma, double opacity) const
{
    return oklchToSrgb(lightness, chroma * k, hue, opacity);
}

Rgba PaletteDef::accent(bool dark) const
{
    return dark ? color(0.82, 0.15) : color(0.70, 0.14);
}

// The dark wall is a fixed near-black that ignores hue and k; only the light wall takes the
// palette's tint.
Rgba PaletteDef::wall(bool dark) const
{
    return dark ? Rgba{0.035, 0.045, 0.05, 1} : color(0.93, 0.012);
}

const QList<PaletteDef> &PALETTES()
{
    static const QList<PaletteDef> palettes{
        {QStringLiteral("petrolio"), QStringLiteral("Petrolio"), 185, 1},
        {QStringLiteral("oceano"), QStringLiteral("Oceano"), 245, 1},
        {QStringLiteral("viola"), QStringLiteral("Viola"), 300, 1},
        {QStringLiteral("rosa"), QStringLiteral("Rosa"), 352, 1},
        {QStringLiteral("tramonto"), QStringLiteral("Tramonto"), 42, 1},
        {QStringLiteral("ambra"), QStringLiteral("Ambra"), 85, 1},
        {QStringLiteral("foresta"), QStringLiteral("Foresta"), 150, 1},
        {QStringLiteral("grafite"), QStringLiteral("Grafite"), 250, 0},
    };
    return palettes;
}

// Ids match exactly, case included. The reference points into the static list, so it stays valid
// after the call.
const PaletteDef &paletteDef(const QString &id)
{
    const QList<PaletteDef> &all = PALETTES();
    const auto it = std::find_if(all.begin(), all.end(), [&](const PaletteDef &p) { return p.id == id; });
    return it != all.end() ? *it : all.first();
}
