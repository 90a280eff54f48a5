/*
 * Turns the "machines" array of a state answer into a list of values and words a single one in
 * Italian for display.
 */
#include "model/MachineStatus.h"

#include <QJsonArray>

QString machineStateText(const MachineStatus &machine)
{
    if (machine.connected())
        return QStringLiteral("collegata");
    if (machine.notInstalled())
        return QStringLiteral("servizio non installato");
    if (machine.state == QLatin1String("connecting"))
        return QStringLiteral("in collegamento…");
    // Whatever matched no case above ends here, an unknown or empty state too: with both texts
    // empty it gives "non raggiungibile: nessuna risposta".
    return QStringLiteral("non raggiungibile: ")
           + (machine.message.isEmpty() ? QStringLiteral("nessuna risposta") : machine.message);
}

MachineStatuses parseMachineStatuses(const QJsonObject &stateAnswer)
{
    MachineStatuses out;
    for (const QJsonValue &entry : stateAnswer.value(QLatin1String("machines")).toArray()) {
        const QJsonObject m = entry.toObject();
        if (!m.value(QLatin1String("name")).isString())
            continue;
        // The braces fill the fields in declaration order. A missing state or message becomes
        // empty text, a missing count 0.
        out.append({m.value(QLatin1String("name")).toString(), m.value(QLatin1String("state")).toString(),
                    m.value(QLatin1String("message")).toString(),
                    static_cast<qint64>(m.value(QLatin1String("chats")).toDouble())});
    }
    return out;
}
