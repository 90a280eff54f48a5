/*
 * Reads the stored theme and palette and resolves them to values that can be used directly. An
 * explicit light or dark choice wins over the system, and an unknown palette id falls back to the
 * first palette.
 */
#include "appearance/Theme.h"

#include "appearance/Palette.h"
#include "config/SettingsKeys.h"
#include "platform/SystemAppearance.h"

#include <QSettings>

#include <algorithm>

QString chosenTheme(const QSettings &settings)
{
    return settings.value(SettingsKeys::theme, QStringLiteral("system")).toString();
}

QString chosenPalette(const QSettings &settings)
{
    const QString stored = settings.value(SettingsKeys::palette).toString();
    const QList<PaletteDef> &all = PALETTES();
    const bool known = std::any_of(all.begin(), all.end(), [&](const PaletteDef &p) { return p.id == stored; });
    return known ? stored : all.first().id;
}

bool resolvedDark(const QSettings &settings, const SystemAppearance &system)
{
    const QString theme = chosenTheme(settings);
    if (theme == QLatin1String("light"))
        return false;
    if (theme == QLatin1String("dark"))
        return true;
    // Reached for "system" and for any other stored text, since the comparisons above are exact.
    return system.prefersDark();
}

// Expects an id such as those in PALETTES, because it is placed between the quotes as it stands.
// For "petrolio" the script removes the root element's data-palette attribute; "oceano" sets it to
// that id.
QString paletteJS(const QString &paletteId)
{
    return QStringLiteral("(function(p){var r=document.documentElement;if(p==='petrolio')delete "
                          "r.dataset.palette;else r.dataset.palette=p})('")
        + paletteId + QStringLiteral("')");
}
