#include "platform/linux/ProcessTree.h"

#include <QByteArray>
#include <QFile>
#include <QString>

qint64 parentProcess(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
    const QByteArray line = stat.readLine(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

QList<qint64> processAndAncestors(qint64 pid, int depth)
{
    QList<qint64> chain;
    while (pid > 1 && chain.size() < depth && !chain.contains(pid)) {
        chain.append(pid);
        pid = parentProcess(pid);
    }
    return chain;
}

bool runsWithin(qint64 pid, qint64 ancestor)
{
    return ancestor > 1 && processAndAncestors(pid).contains(ancestor);
}
