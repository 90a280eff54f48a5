#pragma once

#include <QFile>
#include <QString>

// Whether this process has a file whose name contains `name` mapped (a library, say), read from
// /proc/self/maps.
inline bool processMaps(const QString &name)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return QString::fromLocal8Bit(maps.readAll()).contains(name);
}
