#pragma once

#include <QString>

#include <memory>

class QSettings;

// The application's settings live in the platform's native store under the organisation and
// application name "Varnel" (an INI file under the XDG config folder on Linux). The former
// edition's settings are another scope of the same store, named by the build setting
// VARNEL_FORMER_SCOPE ("Organisation/Application").

// Every QSettings opened with the default constructor after this call reads and writes under
// `dir` instead of the user's config folder, for this process. Tests use it; so does the
// environment variable VARNEL_SETTINGS_DIR (see useSettingsRootFromEnvironment).
void useSettingsRoot(const QString &dir);
// Applies VARNEL_SETTINGS_DIR when it is set and not empty; answers whether it did.
bool useSettingsRootFromEnvironment();

// The application's own scope.
std::unique_ptr<QSettings> openAppSettings();

// The former edition's scope as "Organisation/Application" (the build setting).
QString formerScope();
// The former edition's settings, or null when it left none here (nothing to migrate yet).
std::unique_ptr<QSettings> openFormerSettings(const QString &scope = formerScope());
