#pragma once

#include "alerts/EventPrefs.h"
#include "alerts/SoundEvent.h"
#include "alerts/Trigger.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// What the preferences allow for one trigger.
struct AlertDecision {
    bool sound = false;
    bool banner = false;

    friend bool operator==(const AlertDecision &a, const AlertDecision &b)
    {
        return a.sound == b.sound && a.banner == b.banner;
    }
    friend bool operator!=(const AlertDecision &a, const AlertDecision &b) { return !(a == b); }
};

// Every user choice about alerts. A plain record: it clamps nothing, and whoever consumes a value
// copes with the whole range of its type. Times of day are minutes after local midnight; instants
// are seconds since 1970.
struct SoundPrefs {
    bool enabled = true;
    double volume = 0.7;
    // By event raw value. Entries under keys that are not events (written by a newer edition)
    // are kept and written back, never consulted.
    QMap<QString, EventPrefs> events;
    qint64 repeatMinutes = 0;
    qint64 repeatMax = 3;
    bool quietOn = false;
    qint64 quietFrom = 1320; // 22:00
    qint64 quietTo = 480;    // 08:00, exclusive
    bool muteWhenClaudeFront = false;
    // No alert at all for a chat whose pane or window the user is looking at.
    bool skipChatInFront = true;
    bool terminalChats = true;
    QString projectMode = QStringLiteral("all"); // "all", "except", "only"; anything else is "all"
    QStringList projects;
    QString voiceId;
    qint64 contextPct = 90;
    qint64 limitPct = 90;
    qint64 settle = 3;
    qint64 cooldown = 30;
    double snoozeUntil = 0;

    // The event's entry, or its defaults when there is none.
    EventPrefs event(SoundEvent e) const;
    void setEvent(SoundEvent e, const EventPrefs &p);

    // "urgent", "quiet" or anything else (every event): switches events on and off, keeping
    // sounds, volumes, phrases and banners. Afterwards every event has an entry.
    void applyPreset(const QString &preset);
    // Back to the defaults, except for a snooze under way.
    void resetAll();

    bool snoozed(double now) const;
    // `zone` gives the local time of day; the caller passes the user's zone explicitly.
    bool inQuietHours(double now, const QTimeZone &zone) const;
    // Project and terminal filters; the plan limit and the outage always pass.
    bool passesFilters(const Trigger &t) const;
    AlertDecision decide(const Trigger &t, double now, bool claudeFront,
                         const QTimeZone &zone) const;

    // Replaces "{titolo}", then "{progetto}", then "{valore}" (empty when absent), literally.
    static QString fill(const QString &phrase, const Trigger &t);

    // Stored form: a UTF-8 JSON object with all nineteen keys. Nothing when a number cannot be
    // written as JSON (not finite).
    std::optional<QByteArray> toJson() const;
    // Missing or null keys take their defaults; a wrong type anywhere, a broken event entry,
    // anything that is not a JSON object, or an implausibly large value gives nothing.
    static std::optional<SoundPrefs> fromJson(const QByteArray &data);
    // The stored value if it decodes, otherwise the defaults.
    static SoundPrefs load(const std::optional<QByteArray> &stored);

    friend bool operator==(const SoundPrefs &a, const SoundPrefs &b);
    friend bool operator!=(const SoundPrefs &a, const SoundPrefs &b) { return !(a == b); }
};

namespace SoundPresets {
inline QString urgent() { return QStringLiteral("urgent"); } // "Solo urgenze"
inline QString quiet() { return QStringLiteral("quiet"); }   // "Discreto"
inline QString all() { return QStringLiteral("all"); }       // "Completo"
} // namespace SoundPresets

// Stored preferences larger than this are not ours (a real record is a few kilobytes) and are
// not parsed.
constexpr qsizetype kMaxStoredPrefsBytes = 1024 * 1024;
