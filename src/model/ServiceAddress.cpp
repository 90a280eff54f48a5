/*
 * Resolves the service address once, strips trailing slashes so that "/api/state" joins cleanly,
 * and builds full URLs by concatenation.
 */
#include "model/ServiceAddress.h"

#include <QtGlobal>

QString serviceBase()
{
    static const QString base = [] {
        QString value = qEnvironmentVariable("VARNEL_BASE");
        while (value.endsWith(QLatin1Char('/')))
            value.chop(1);
        return value.isEmpty() ? QString::fromLatin1(kDefaultBase) : value;
    }();
    return base;
}

QUrl serviceUrl(const QString &path)
{
    return QUrl(serviceBase() + path);
}
