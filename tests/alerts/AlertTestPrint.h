/*
 * Turns the alert value types into text that QCOMPARE prints for both sides when a comparison
 * fails.
 */
#pragma once

#include "alerts/SoundPrefs.h"
#include "alerts/Trigger.h"

#include <QTest>

// Readable failure messages for the alert value types.
namespace QTest {

// Each overload here returns memory from qstrdup, which QTest frees with delete[], so a literal or
// a malloc buffer can't be returned.
inline char *toString(const Trigger &t)
{
    QString s = SoundEvents::rawValue(t.event);
    s += QStringLiteral(" chat=") + t.chatId.value_or(QStringLiteral("<none>"));
    s += QStringLiteral(" title=") + t.title + QStringLiteral(" project=") + t.project;
    s += QStringLiteral(" value=") + (t.value ? QString::number(*t.value) : QStringLiteral("<none>"));
    s += QStringLiteral(" link=") + t.link;
    s += QStringLiteral(" terminal=") + (t.terminal ? QStringLiteral("1") : QStringLiteral("0"));
    s += QStringLiteral(" reminder=") + (t.reminder ? QStringLiteral("1") : QStringLiteral("0"));
    return qstrdup(s.toUtf8().constData());
}

inline char *toString(const AlertDecision &d)
{
    return qstrdup(QByteArray("sound=") + (d.sound ? "1" : "0") + " banner=" + (d.banner ? "1" : "0"));
}

inline char *toString(const SoundPrefs &p)
{
    // Preferences that can't be encoded, such as ones with a NaN volume, still print a marker.
    return qstrdup(p.toJson().value_or(QByteArray("<not encodable>")).constData());
}

} // namespace QTest
