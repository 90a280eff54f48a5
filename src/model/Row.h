#pragma once

#include "model/PermissionRequest.h"

#include <QList>
#include <QString>

#include <optional>

// One chat as the compact bar shows it, the status item counts it and the phone widget gets it.
// Built only by the state-answer parser; each poll replaces the whole list.
struct Row {
    QString id;
    QString title = QStringLiteral("Chat");
    QString project;
    QString link;
    QString state;
    QString askKind;              // "confirm" or "write", only for "needs_you"
    QString reason;
    qint64 ctxPct = 0;
    std::optional<QString> manual; // mode of the user's manual mark, if any
    QString model;
    // The permission dialog Varnel may answer, while the chat waits on it.
    std::optional<PermissionRequest> permission;
    QString machine; // the other machine the chat runs on; empty for this computer's chats
    bool stale = false; // that machine cannot be reached now: this is its last known copy

    bool needs() const { return state == QLatin1String("needs_you"); }
    bool busy() const { return state == QLatin1String("working") || state == QLatin1String("waiting"); }
    // Sort key of the list: confirmations first, then the user's turn, then work, then the rest.
    int rank() const;
    QString label() const;
    QString modelShort() const;
    // Where the chat runs, as the second line shows it: the project, with the machine beside it.
    QString place() const { return placeText(project, machine); }
    // A chat on another machine opens nowhere here: its link would name a terminal over there.
    bool opensHere() const { return machine.isEmpty() && !link.isEmpty(); }
    // Waits for its next prompt in a tmux pane, kitty window or WezTerm pane of this computer: a
    // short reply can be typed there from Varnel.
    bool takesReply() const;
    static QString placeText(const QString &project, const QString &machine);

    friend bool operator==(const Row &a, const Row &b);
    friend bool operator!=(const Row &a, const Row &b) { return !(a == b); }
};

// One plan-usage limit: the 5-hour session or the week.
struct Limit {
    QString name;       // "Sessione 5 ore" or "Settimana"
    qint64 pct = 0;     // may exceed 100 when the service says so
    double resetsAt = 0; // seconds since 1970; 0 when unknown

    // Time left until the reset, worded for the user, measured against `now` (seconds since 1970).
    QString reset(double now) const;

    friend bool operator==(const Limit &a, const Limit &b)
    {
        return a.name == b.name && a.pct == b.pct && a.resetsAt == b.resetsAt;
    }
    friend bool operator!=(const Limit &a, const Limit &b) { return !(a == b); }
};

using Rows = QList<Row>;
using Limits = QList<Limit>;

// The reset wording for a number of seconds left; non-finite or absurd spans read as a reset
// under way rather than overflowing.
QString resetText(double secondsLeft);

// Current wall-clock time in seconds since 1970, for callers at the edge (views); logic takes
// the instant as an argument.
double nowSeconds();
