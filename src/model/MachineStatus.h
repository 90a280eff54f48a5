#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// One other machine the local service watches over ssh, as its state answer reports it.
struct MachineStatus {
    QString name;    // the ssh destination as the user typed it
    QString state;   // "connecting", "connected", "unreachable" or "not_installed"
    QString message; // why it cannot be reached, in the words of ssh or of the service there
    qint64 chats = 0;

    bool connected() const { return state == QLatin1String("connected"); }
    bool notInstalled() const { return state == QLatin1String("not_installed"); }

    friend bool operator==(const MachineStatus &a, const MachineStatus &b)
    {
        return a.name == b.name && a.state == b.state && a.message == b.message && a.chats == b.chats;
    }
    friend bool operator!=(const MachineStatus &a, const MachineStatus &b) { return !(a == b); }
};

using MachineStatuses = QList<MachineStatus>;

// The state as the settings show it: "collegata", "non raggiungibile: …", "servizio non
// installato", "in collegamento…".
QString machineStateText(const MachineStatus &machine);

// The "machines" of a state answer; entries that are not objects with a text "name" are skipped.
MachineStatuses parseMachineStatuses(const QJsonObject &stateAnswer);
