/*
 * Builds the resources folder path from the environment override or, without one, from the
 * executable's folder; the path is only composed, so the result does not prove that the folder
 * exists.
 */
#include "setup/ResourcesFolder.h"

#include <QCoreApplication>
#include <QDir>

std::optional<QString> applicationResourcesDir()
{
    const QString override = qEnvironmentVariable("VARNEL_RESOURCES_DIR");
    if (!override.isEmpty())
        return QDir::cleanPath(override);
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString bin = QCoreApplication::applicationDirPath();
    if (bin.isEmpty())
        return std::nullopt;
#ifdef Q_OS_MACOS
    return QDir::cleanPath(bin + QStringLiteral("/../Resources"));
#else
    return QDir::cleanPath(bin + QStringLiteral("/../share/varnel"));
#endif
}
