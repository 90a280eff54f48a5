#pragma once

#include <QString>

class QSettings;
class SystemAppearance;

// The user's theme choice: "system", "light", "dark", or whatever is stored (not validated).
QString chosenTheme(const QSettings &settings);

// The stored palette id when it names a known palette, else "petrolio".
QString chosenPalette(const QSettings &settings);

// Whether the dark look is in force: the explicit choice, else what the system prefers.
bool resolvedDark(const QSettings &settings, const SystemAppearance &system);

// The script that hands a palette id to the dashboard page.
QString paletteJS(const QString &paletteId);
