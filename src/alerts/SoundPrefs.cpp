/*
 * Decides whether a trigger may sound or show a banner, and converts the preferences to and from
 * JSON. decide() is the gate: the main switch, a snooze or a filter drops the whole alert, while
 * quiet hours take away only the sound. The event map is sparse, and event() fills its gaps with
 * defaults. Decoding is all or nothing, and load() turns a rejected record into a default one. A
 * new field needs a key, a line in both toJson() and fromJson(), and a term in operator==.
 */
#include "alerts/SoundPrefs.h"

#include "alerts/PrefsJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

namespace Key {
// The keys are shared by toJson() and fromJson(). Renaming one makes the value stored under the
// old name look missing, so that field quietly returns to its default.
const QString enabled = QStringLiteral("enabled");
const QString volume = QStringLiteral("volume");
const QString events = QStringLiteral("events");
const QString repeatMinutes = QStringLiteral("repeatMinutes");
const QString repeatMax = QStringLiteral("repeatMax");
const QString quietOn = QStringLiteral("quietOn");
const QString quietFrom = QStringLiteral("quietFrom");
const QString quietTo = QStringLiteral("quietTo");
const QString muteWhenClaudeFront = QStringLiteral("muteWhenClaudeFront");
const QString skipChatInFront = QStringLiteral("skipChatInFront");
const QString terminalChats = QStringLiteral("terminalChats");
const QString projectMode = QStringLiteral("projectMode");
const QString projects = QStringLiteral("projects");
const QString voiceId = QStringLiteral("voiceId");
const QString contextPct = QStringLiteral("contextPct");
const QString limitPct = QStringLiteral("limitPct");
const QString settle = QStringLiteral("settle");
const QString cooldown = QStringLiteral("cooldown");
const QString snoozeUntil = QStringLiteral("snoozeUntil");
} // namespace Key

// Minutes after local midnight of `now` in `zone`; 0 when the instant has no time of day there
// (not finite, out of the calendar's range, or an invalid zone).
qint64 minuteOfDay(double now, const QTimeZone &zone)
{
    // NaN is neither above nor below the limits, so the range test further down would let it
    // through to the integer cast.
    if (!std::isfinite(now))
        return 0;
    // Keep well inside what QDateTime can represent before converting to milliseconds.
    constexpr double kLimitSeconds = 1.0e14;
    // At the limit the product below is 1e17 milliseconds, far under the roughly 9.2e18 a qint64
    // holds, so the cast cannot overflow.
    if (now > kLimitSeconds || now < -kLimitSeconds)
        return 0;
    // Rounds down rather than toward zero, which matters before 1970: -0.0005 seconds becomes -1
    // ms, 23:59 of the day before in UTC, where a plain cast would give 0 and so midnight.
    const auto ms = static_cast<qint64>(std::floor(now * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone);
    if (!local.isValid())
        return 0;
    const QTime time = local.time();
    const int hour = time.hour();
    const int minute = time.minute();
    // An invalid QTime reports -1 for hour and minute, hence the floors at 0. For 22:30 the result
    // is 22 * 60 + 30 = 1350.
    return qint64(hour < 0 ? 0 : hour) * 60 + (minute < 0 ? 0 : minute);
}

// Reads one optional top-level key: missing or null leaves the default; a value of the wrong
// type fails the whole record.
template <typename T, typename Read>
bool readKey(const QJsonObject &o, const QString &key, T &field, Read read)
{
    const QJsonValue v = o.value(key);
    if (PrefsJson::isAbsent(v))
        return true;
    const auto parsed = read(v);
    if (!parsed)
        return false;
    // Reached only after a successful read, so a failing key leaves the field as it was.
    field = *parsed;
    return true;
}

} // namespace

// Returns a copy and never adds an entry to the map; a change takes effect only through
// setEvent().
EventPrefs SoundPrefs::event(SoundEvent e) const
{
    const auto it = events.constFind(SoundEvents::rawValue(e));
    return it != events.constEnd() ? it.value() : EventPrefs::defaults(e);
}

void SoundPrefs::setEvent(SoundEvent e, const EventPrefs &p)
{
    events.insert(SoundEvents::rawValue(e), p);
}

// Picks the set of events to switch on, then rewrites each event's entry with only that flag
// changed. "urgent" leaves Confirm, Write and Offline on and the other six off. Map entries under
// unknown keys are not touched.
void SoundPrefs::applyPreset(const QString &preset)
{
    QList<SoundEvent> on;
    if (preset == SoundPresets::urgent()) {
        on = {SoundEvent::Confirm, SoundEvent::Write, SoundEvent::Offline};
    } else if (preset == SoundPresets::quiet()) {
        on = {SoundEvent::Confirm, SoundEvent::Write, SoundEvent::Done, SoundEvent::Limit,
              SoundEvent::Offline};
    } else {
        on = SoundEvents::allCases();
    }
    for (SoundEvent e : SoundEvents::allCases()) {
        // Starting from the current entry, or the defaults, is what preserves the user's sound,
        // volume and phrase.
        EventPrefs p = event(e);
        p.on = on.contains(e);
        setEvent(e, p);
    }
}

void SoundPrefs::resetAll()
{
    // The assignment below resets every field, this one included, and also empties the event map
    // with its unknown keys.
    const double keep = snoozeUntil;
    *this = SoundPrefs();
    snoozeUntil = keep;
}

// Strict, so the snooze is over at the very instant it names.
bool SoundPrefs::snoozed(double now) const { return snoozeUntil > now; }

// The start is included and the end is not. With 1320 to 480, 23:00 (1380) passes the first test
// of the midnight case and 07:59 (479) the second, while 08:00 (480) passes neither and is not
// quiet.
bool SoundPrefs::inQuietHours(double now, const QTimeZone &zone) const
{
    // Equal ends mean no quiet time at all, not a whole quiet day.
    if (!quietOn || quietFrom == quietTo)
        return false;
    // An instant without a usable time of day counts as minute 0, which lies inside a span that
    // crosses midnight.
    const qint64 m = minuteOfDay(now, zone);
    if (quietFrom < quietTo)
        return quietFrom <= m && m < quietTo;
    // The span crosses midnight.
    return m >= quietFrom || m < quietTo;
}

bool SoundPrefs::passesFilters(const Trigger &t) const
{
    // A trigger without a chat has nothing for the terminal and project filters to judge.
    if (t.event == SoundEvent::Limit || t.event == SoundEvent::Offline || !t.chatId)
        return true;
    if (t.terminal && !terminalChats)
        return false;
    // Project names are compared exactly, case included. With an empty list "except" lets every
    // project through, while "only" further down lets none.
    if (projectMode == QLatin1String("except"))
        return !projects.contains(t.project);
    if (projectMode == QLatin1String("only"))
        return projects.contains(t.project);
    return true;
}

// Combines the main switch, snooze, filters, the event's entry and muting. The settle, cooldown,
// repeat and skipChatInFront settings are not consulted here, so the answer does not reflect them.
AlertDecision SoundPrefs::decide(const Trigger &t, double now, bool claudeFront,
                                 const QTimeZone &zone) const
{
    // The empty decision has both flags false, so neither sound nor banner comes out.
    if (!enabled || snoozeUntil > now || !passesFilters(t))
        return {};
    const EventPrefs ep = event(t.event);
    // Quiet hours and the desktop app in front silence the sound only; the banner still shows.
    const bool muted = inQuietHours(now, zone)
        || (claudeFront && muteWhenClaudeFront && t.event != SoundEvent::Limit
            && t.event != SoundEvent::Offline);
    // The event's switch governs the sound alone: with it off and the banner on, the alert is
    // shown silently.
    return AlertDecision{ep.on && !muted, ep.banner};
}

// Works on a copy, one placeholder after another. "Contesto al {valore} per cento: {titolo}" with
// value 91 and title "Bozza" becomes "Contesto al 91 per cento: Bozza".
QString SoundPrefs::fill(const QString &phrase, const Trigger &t)
{
    QString text = phrase;
    text.replace(QStringLiteral("{titolo}"), t.title);
    text.replace(QStringLiteral("{progetto}"), t.project);
    text.replace(QStringLiteral("{valore}"), t.value ? QString::number(*t.value) : QString());
    return text;
}

std::optional<QByteArray> SoundPrefs::toJson() const
{
    // JSON has no infinities or NaN; writing them as null would silently reset them on the next
    // launch, so refuse and keep the stored copy as it is.
    if (!std::isfinite(volume) || !std::isfinite(snoozeUntil))
        return std::nullopt;
    QJsonObject eventsObject;
    for (auto it = events.constBegin(); it != events.constEnd(); ++it) {
        // One event volume that is not finite refuses the whole record, for the same reason as the
        // two numbers above.
        if (!std::isfinite(it->volume))
            return std::nullopt;
        // Keys go out exactly as they are in the map, which is how entries for unknown events
        // survive a load and save.
        eventsObject.insert(it.key(), it->toJson());
    }

    QJsonObject o;
    o.insert(Key::enabled, enabled);
    o.insert(Key::volume, volume);
    o.insert(Key::events, eventsObject);
    o.insert(Key::repeatMinutes, repeatMinutes);
    o.insert(Key::repeatMax, repeatMax);
    o.insert(Key::quietOn, quietOn);
    o.insert(Key::quietFrom, quietFrom);
    o.insert(Key::quietTo, quietTo);
    o.insert(Key::muteWhenClaudeFront, muteWhenClaudeFront);
    o.insert(Key::skipChatInFront, skipChatInFront);
    o.insert(Key::terminalChats, terminalChats);
    o.insert(Key::projectMode, projectMode);
    o.insert(Key::projects, QJsonArray::fromStringList(projects));
    o.insert(Key::voiceId, voiceId);
    o.insert(Key::contextPct, contextPct);
    o.insert(Key::limitPct, limitPct);
    o.insert(Key::settle, settle);
    o.insert(Key::cooldown, cooldown);
    o.insert(Key::snoozeUntil, snoozeUntil);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<SoundPrefs> SoundPrefs::fromJson(const QByteArray &data)
{
    // Tested before parsing, so an oversized value costs no parsing work. Exactly 1048576 bytes is
    // still accepted.
    if (data.size() > kMaxStoredPrefsBytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    // Valid JSON is not enough: an array at the top level is refused too.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();

    // Starts out with the defaults, so a key that readKey() finds absent needs no further
    // handling.
    SoundPrefs p;
    // The chain stops at the first key of the wrong type. By then p may be partly filled, but it
    // is dropped below and never reaches the caller.
    bool ok = readKey(o, Key::enabled, p.enabled, PrefsJson::toBool)
        && readKey(o, Key::volume, p.volume, PrefsJson::toNumber)
        && readKey(o, Key::repeatMinutes, p.repeatMinutes, PrefsJson::toInteger)
        && readKey(o, Key::repeatMax, p.repeatMax, PrefsJson::toInteger)
        && readKey(o, Key::quietOn, p.quietOn, PrefsJson::toBool)
        && readKey(o, Key::quietFrom, p.quietFrom, PrefsJson::toInteger)
        && readKey(o, Key::quietTo, p.quietTo, PrefsJson::toInteger)
        && readKey(o, Key::muteWhenClaudeFront, p.muteWhenClaudeFront, PrefsJson::toBool)
        && readKey(o, Key::skipChatInFront, p.skipChatInFront, PrefsJson::toBool)
        && readKey(o, Key::terminalChats, p.terminalChats, PrefsJson::toBool)
        && readKey(o, Key::projectMode, p.projectMode, PrefsJson::toText)
        && readKey(o, Key::projects, p.projects, PrefsJson::toTextList)
        && readKey(o, Key::voiceId, p.voiceId, PrefsJson::toText)
        && readKey(o, Key::contextPct, p.contextPct, PrefsJson::toInteger)
        && readKey(o, Key::limitPct, p.limitPct, PrefsJson::toInteger)
        && readKey(o, Key::settle, p.settle, PrefsJson::toInteger)
        && readKey(o, Key::cooldown, p.cooldown, PrefsJson::toInteger)
        && readKey(o, Key::snoozeUntil, p.snoozeUntil, PrefsJson::toNumber);
    if (!ok)
        return std::nullopt;

    // Read apart from the other keys because each member needs its own decoding. When absent, the
    // map stays empty and event() answers with defaults.
    const QJsonValue eventsValue = o.value(Key::events);
    if (!PrefsJson::isAbsent(eventsValue)) {
        if (!eventsValue.isObject())
            return std::nullopt;
        const QJsonObject eventsObject = eventsValue.toObject();
        for (auto it = eventsObject.constBegin(); it != eventsObject.constEnd(); ++it) {
            const std::optional<EventPrefs> ep = EventPrefs::fromJson(it.value());
            if (!ep)
                return std::nullopt;
            // The key is deliberately not checked with fromRaw(), since unknown events have to be
            // kept.
            p.events.insert(it.key(), *ep);
        }
    }
    return p;
}

// A record that fails to decode gives the same result as none stored, so the caller cannot tell
// the two apart.
SoundPrefs SoundPrefs::load(const std::optional<QByteArray> &stored)
{
    if (!stored)
        return SoundPrefs();
    return fromJson(*stored).value_or(SoundPrefs());
}

// Compares what is stored, not its effect: an entry equal to the event's defaults differs from a
// missing one, although event() answers alike for both. Numbers are compared exactly, so a record
// holding NaN is not even equal to itself.
bool operator==(const SoundPrefs &a, const SoundPrefs &b)
{
    return a.enabled == b.enabled && a.volume == b.volume && a.events == b.events
        && a.repeatMinutes == b.repeatMinutes && a.repeatMax == b.repeatMax
        && a.quietOn == b.quietOn && a.quietFrom == b.quietFrom && a.quietTo == b.quietTo
        && a.muteWhenClaudeFront == b.muteWhenClaudeFront && a.skipChatInFront == b.skipChatInFront
        && a.terminalChats == b.terminalChats
        && a.projectMode == b.projectMode && a.projects == b.projects && a.voiceId == b.voiceId
        && a.contextPct == b.contextPct && a.limitPct == b.limitPct && a.settle == b.settle
        && a.cooldown == b.cooldown && a.snoozeUntil == b.snoozeUntil;
}
