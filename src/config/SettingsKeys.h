#pragma once
// Every key Varnel keeps in the user's settings, spelled once. Each is read where it is used, on
// each use; the settings windows, the panel and the services that own a setting all name it here.
#include <QString>

namespace SettingsKeys {

// The floating panel and its compact bar.
inline const QString slim = QStringLiteral("slim");
inline const QString pinned = QStringLiteral("pinned");
inline const QString widgetEnabled = QStringLiteral("widgetEnabled");
inline const QString anchor = QStringLiteral("anchor");
// Start-up.
inline const QString migratedFromTavrin = QStringLiteral("migratedFromTavrin");
inline const QString firstRunDone = QStringLiteral("firstRunDone");
// Appearance.
inline const QString theme = QStringLiteral("theme");
inline const QString palette = QStringLiteral("palette");
// Alerts (one JSON value) and answering Claude Code's permission requests.
inline const QString soundPrefs = QStringLiteral("soundPrefs");
inline const QString answerPermissions = QStringLiteral("answerPermissions");
// The local service's setup, the phone widget and updates.
inline const QString setupUpdateAsked = QStringLiteral("setupUpdateAsked");
inline const QString icloudPublish = QStringLiteral("icloudPublish");
inline const QString updateAutoCheck = QStringLiteral("updateAutoCheck");
inline const QString updateLastCheck = QStringLiteral("updateLastCheck");
inline const QString updateNotified = QStringLiteral("updateNotified");
// The desktop: the note that it shows no status icons was given once.
inline const QString trayHostNoticeShown = QStringLiteral("trayHostNoticeShown");

} // namespace SettingsKeys
