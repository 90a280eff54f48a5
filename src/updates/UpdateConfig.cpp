/*
 * Settles where the manifest is fetched from and which hosts may serve the download, first from
 * build-time macros and then from the environment. fromEnvironment() replaces the two halves of
 * standard() independently and keeps the built-in value when a variable is empty or unusable.
 */
#include "updates/UpdateConfig.h"

#include <QtGlobal>

#ifndef VARNEL_UPDATE_HOST
#define VARNEL_UPDATE_HOST "varnel.app"
#endif

QString UpdateConfig::buildVersion()
{
#ifdef VARNEL_VERSION
    const QString version = QStringLiteral(VARNEL_VERSION);
    if (!version.isEmpty())
        return version;
#endif
    return QStringLiteral("dev");
}

QString UpdateConfig::updateHost()
{
    return QStringLiteral(VARNEL_UPDATE_HOST);
}

UpdateConfig UpdateConfig::standard()
{
    const QString host = updateHost();
    return UpdateConfig{QUrl(QStringLiteral("https://") + host + QStringLiteral("/varnel/latest.json")),
                        QStringList{host}};
}

UpdateConfig UpdateConfig::fromEnvironment()
{
    UpdateConfig config = standard();
    // Moving the feed does not extend the allowed download hosts; those change only through the
    // second variable.
    const QString feed = qEnvironmentVariable("VARNEL_UPDATE_FEED");
    if (!feed.isEmpty()) {
        const QUrl url(feed, QUrl::StrictMode);
        if (url.isValid())
            config.feed = url;
    }
    const QString hosts = qEnvironmentVariable("VARNEL_UPDATE_HOSTS");
    if (!hosts.isEmpty()) {
        QStringList list;
        for (const QString &host : hosts.split(QLatin1Char(','), Qt::SkipEmptyParts))
            list.append(host.trimmed());
        // Splitting skips empty pieces but not blank ones: "a, ,b" trims to "a", "", "b", and the
        // empty entry goes here.
        list.removeAll(QString());
        if (!list.isEmpty())
            config.hosts = list;
    }
    return config;
}
