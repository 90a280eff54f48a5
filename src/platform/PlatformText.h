#pragma once

#include <QString>

// A text that names one platform's places or tools: the macOS wording, which came first, beside
// the one written in the same voice for Linux and the other freedesktop systems, so that a
// reviewer sees both at once and a change to one is made to the other. Each area keeps its table
// of them: platform/PlatformTexts.h, setup/SetupTexts.h, views/SettingsTexts.h.
struct PlatformText {
    const char *macos;
    const char *other;
};

// The wording for the platform this copy was built for.
inline QString platformText(const PlatformText &text)
{
#ifdef Q_OS_MACOS
    return QString::fromUtf8(text.macos);
#else
    return QString::fromUtf8(text.other);
#endif
}
