#pragma once

#include "model/PermissionRequest.h"

#include <QList>
#include <QString>

#include <optional>

// What the alert pipeline knows of one chat at one poll.
struct ChatSnap {
    QString id;
    QString title = QStringLiteral("Chat");
    QString project;
    QString state;
    QString ask;
    std::optional<qint64> ctx;
    bool terminal = false;
    bool manual = false;
    QString link;
    std::optional<PermissionRequest> permission; // what a banner may offer to answer

    friend bool operator==(const ChatSnap &a, const ChatSnap &b)
    {
        return a.id == b.id && a.title == b.title && a.project == b.project && a.state == b.state
            && a.ask == b.ask && a.ctx == b.ctx && a.terminal == b.terminal
            && a.manual == b.manual && a.link == b.link && a.permission == b.permission;
    }
    friend bool operator!=(const ChatSnap &a, const ChatSnap &b) { return !(a == b); }
};

// One plan limit at one poll.
struct LimitSnap {
    QString name;
    qint64 pct = 0;

    friend bool operator==(const LimitSnap &a, const LimitSnap &b)
    {
        return a.name == b.name && a.pct == b.pct;
    }
    friend bool operator!=(const LimitSnap &a, const LimitSnap &b) { return !(a == b); }
};

using ChatSnaps = QList<ChatSnap>;
using LimitSnaps = QList<LimitSnap>;
