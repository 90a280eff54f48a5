#pragma once

#include "alerts/ChatCategory.h"
#include "alerts/SoundEvent.h"
#include "alerts/Trigger.h"
#include "model/Snapshots.h"

#include <QHash>
#include <QString>

#include <optional>

struct SoundPrefs;

// Turns the snapshots of successive polls into alert triggers. It only decides that something
// happened; whether and how it is delivered is up to the preferences and the sound center.
// Instants are seconds since 1970 and always come from the caller. Kept in memory only: after a
// restart the first feed is silent again. Not safe for concurrent calls.
//
// Its times are exact when it is fed at every change and again at nextDue(): a state that must
// settle for 3 s counts 3 s after the feed that first showed it, a reminder comes exactly its
// interval after the alert before it, an outage is announced exactly its delay after it began.
class TransitionDetector
{
public:
    // Tuning, written by the owner before each feed.
    double settle = 3.0;       // seconds a new category must last before it counts
    double cooldown = 30.0;    // seconds between two equal alerts for one chat
    qint64 contextPct = 90;    // context alert threshold
    qint64 limitPct = 90;      // plan-limit alert threshold
    double repeatEvery = 0;    // seconds between reminders; 0 or less: no reminders
    qint64 repeatMax = 3;      // reminders per waiting spell
    double offlineAfter = 10.0; // seconds of outage before it is announced

    // One poll: the service's reachability, its chats and limits, and the instant of the poll.
    // Triggers come chat by chat in input order (transition, reminder, context; for a new chat
    // "appeared" then confirm/write), then the limits in input order.
    Triggers feed(bool online, const ChatSnaps &chats, const LimitSnaps &limits, double now);

    // The earliest instant at which a feed of the same snapshots may raise a trigger (a
    // candidate that settles, a reminder, the outage announcement); none while nothing waits.
    std::optional<double> nextDue() const;

    // The event a settled change of category raises, if any.
    static std::optional<SoundEvent> event(ChatCategory from, ChatCategory to);
    // A plain (non-reminder) trigger for a chat.
    static Trigger trigger(SoundEvent e, const ChatSnap &chat);

    // For inspection: whether an online feed has happened, and how many chats are remembered.
    bool pastFirstFeed() const { return m_tracks.has_value(); }
    int trackedChats() const { return m_tracks ? int(m_tracks->size()) : 0; }

private:
    struct Track {
        ChatCategory stable = ChatCategory::Done;
        std::optional<ChatCategory> cand;
        double candSince = 0;
        bool manual = false;
        double lastAlert = 0;
        qint64 reminders = 0;
        bool ctxArmed = true;
        double seen = 0;
    };

    bool cool(SoundEvent e, const QString &chatId, double now);
    Track newTrack(const ChatSnap &chat, ChatCategory cat, double now) const;
    void knownChat(Track &t, const ChatSnap &chat, ChatCategory cat, double now, Triggers &out);
    void newChat(const ChatSnap &chat, ChatCategory cat, double now, Triggers &out);
    void limit(const LimitSnap &l, Triggers &out);

    std::optional<QHash<QString, Track>> m_tracks; // absent until the first online feed
    QHash<QString, bool> m_limitArmed;
    QHash<QString, double> m_lastFire; // "chat id|event" → last time it fired; never pruned
    std::optional<double> m_offlineSince;
    bool m_offlineFired = false;
    bool m_everOnline = false;
};

// Copies the detector's tuning from the alert preferences (times in seconds, the reminder
// interval from minutes). The outage delay is not a preference and stays as it is.
void tuneDetector(TransitionDetector &detector, const SoundPrefs &prefs);

// `value < threshold - 10` without leaving the integer range for thresholds near its bottom:
// there, nothing is far enough below to re-arm.
bool belowMargin(qint64 value, qint64 threshold);
