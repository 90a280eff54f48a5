#include "platform/linux/ProcessTree.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace {

// The fields of /proc/<pid>/stat after the name, from the state on; empty when unreadable.
QList<QByteArray> statFields(qint64 pid)
{
    if (pid <= 0)
        return {};
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
    const QByteArray line = stat.readLine(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    return line.mid(close + 2).split(' ');
}

} // namespace

qint64 parentProcess(qint64 pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

quint64 processStart(qint64 pid)
{
    // The 22nd field of the line; the state is its 3rd. A zombie has ended already.
    const QList<QByteArray> fields = statFields(pid);
    if (fields.size() <= 19 || fields.at(0) == "Z")
        return 0;
    return fields.at(19).toULongLong();
}

bool isSameProcess(qint64 pid, quint64 start)
{
    return pid > 1 && start != 0 && processStart(pid) == start;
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
