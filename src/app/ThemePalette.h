#pragma once

#include <QString>

// The native widgets' palette for the chosen theme ("system", "light" or "dark"): a dark or a
// light one of our own when the user chose one, the desktop's again once that choice is lifted.
class ThemePalette {
public:
    void apply(const QString &theme);

private:
    bool m_overridden = false;
};
