#pragma once

#include "alerts/SoundEvent.h"

#include <QList>
#include <QString>

#include <optional>

// One alert on its way to delivery: what happened and to which chat or limit.
struct Trigger {
    SoundEvent event = SoundEvent::Confirm;
    std::optional<QString> chatId; // absent for the plan limit and the outage
    QString title;                 // chat title, limit name, or the outage's own title
    QString project;
    QString machine;               // the other machine the chat runs on, if any
    std::optional<qint64> value;   // the percentage that crossed a threshold
    QString link;
    bool terminal = false;
    bool reminder = false;         // repeats an earlier confirm/write for a chat still waiting

    friend bool operator==(const Trigger &a, const Trigger &b)
    {
        return a.event == b.event && a.chatId == b.chatId && a.title == b.title
            && a.project == b.project && a.machine == b.machine && a.value == b.value && a.link == b.link
            && a.terminal == b.terminal && a.reminder == b.reminder;
    }
    friend bool operator!=(const Trigger &a, const Trigger &b) { return !(a == b); }
};

using Triggers = QList<Trigger>;
