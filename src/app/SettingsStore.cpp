/*
 * Opens two user-scope stores in the platform's native format: the application's own and, if its
 * file is there, that of the former edition. The root folder can be redirected, from code or from
 * the environment. This has to happen before either store is opened, since a QSettings object
 * keeps the path it was created with.
 */
#include "app/SettingsStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#ifndef VARNEL_FORMER_SCOPE
#define VARNEL_FORMER_SCOPE "Tavrin/Tavrin"
#endif

namespace {

std::pair<QString, QString> splitScope(const QString &scope)
{
    const int slash = scope.indexOf(QLatin1Char('/'));
    // A scope without a slash names both parts. Only the first slash splits, so "A/B/C" gives "A"
    // and "B/C".
    if (slash < 0)
        return {scope, scope};
    return {scope.left(slash), scope.mid(slash + 1)};
}

} // namespace

void useSettingsRoot(const QString &dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

bool useSettingsRootFromEnvironment()
{
    const QString dir = qEnvironmentVariable("VARNEL_SETTINGS_DIR");
    if (dir.isEmpty())
        return false;
    useSettingsRoot(dir);
    return true;
}

std::unique_ptr<QSettings> openAppSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Varnel"),
                                       QStringLiteral("Varnel"));
}

QString formerScope()
{
    return QStringLiteral(VARNEL_FORMER_SCOPE);
}

std::unique_ptr<QSettings> openFormerSettings(const QString &scope)
{
    const auto [organisation, application] = splitScope(scope);
    // An empty scope, "/App" and "Org/" all end here, before a QSettings is made with a blank
    // name.
    if (organisation.isEmpty() || application.isEmpty())
        return nullptr;
    auto former = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    // QSettings happily opens a store that does not exist; the former edition left nothing then,
    // and the migration waits for a later launch.
    if (!QFileInfo::exists(former->fileName()) || former->status() != QSettings::NoError)
        return nullptr;
    return former;
}
