#pragma once
// Processes as /proc tells them: a terminal's window is owned by the terminal's process, while the
// chat (or the tmux client showing it) runs some levels below it.
#include <QList>
#include <QtGlobal>

// The parent of a process; 0 when it cannot be read.
qint64 parentProcess(qint64 pid);

// `pid` itself, then its parent, and so on up to (not including) init: at most `depth` of them.
QList<qint64> processAndAncestors(qint64 pid, int depth = 64);

// `pid` is `ancestor` or runs below it. Init holds everything, so it never counts as an ancestor.
bool runsWithin(qint64 pid, qint64 ancestor);

// When the process started, in clock ticks after boot; 0 when it cannot be read (ended, or never
// was). A pid is reused once its process ended: only the same start time names the same process.
quint64 processStart(qint64 pid);
bool isSameProcess(qint64 pid, quint64 start);
