#include "alerts/TransitionDetector.h"

#include "alerts/SoundPrefs.h"

#include <limits>

namespace {

// A chat that has been missing from the answers this long is forgotten.
constexpr double kForgetAfter = 86400.0;
// How far below a threshold a value must fall before the same threshold may alert again.
constexpr qint64 kRearmMargin = 10;

QString outageTitle() { return QStringLiteral("Servizio non raggiungibile"); }

} // namespace

bool belowMargin(qint64 value, qint64 threshold)
{
    if (threshold < std::numeric_limits<qint64>::min() + kRearmMargin)
        return false;
    return value < threshold - kRearmMargin;
}

void tuneDetector(TransitionDetector &detector, const SoundPrefs &prefs)
{
    detector.settle = double(prefs.settle);
    detector.cooldown = double(prefs.cooldown);
    detector.contextPct = prefs.contextPct;
    detector.limitPct = prefs.limitPct;
    detector.repeatEvery = double(prefs.repeatMinutes) * 60.0;
    detector.repeatMax = prefs.repeatMax;
}

std::optional<SoundEvent> TransitionDetector::event(ChatCategory from, ChatCategory to)
{
    switch (to) {
    case ChatCategory::Confirm:
        return SoundEvent::Confirm;
    case ChatCategory::Write:
        return SoundEvent::Write;
    case ChatCategory::Closed:
        return SoundEvent::Closed;
    case ChatCategory::Busy:
        // Back to work after finishing or after the user's turn; not after a granted permission.
        if (from == ChatCategory::Done || from == ChatCategory::Write)
            return SoundEvent::Started;
        return std::nullopt;
    case ChatCategory::Done:
        // Only a chat that was working finishes; one that stopped while asking raises nothing.
        if (from == ChatCategory::Busy)
            return SoundEvent::Done;
        return std::nullopt;
    }
    return std::nullopt;
}

Trigger TransitionDetector::trigger(SoundEvent e, const ChatSnap &chat)
{
    Trigger t;
    t.event = e;
    t.chatId = chat.id;
    t.title = chat.title;
    t.project = chat.project;
    t.machine = chat.machine;
    t.link = chat.link;
    t.terminal = chat.terminal;
    return t;
}

bool TransitionDetector::cool(SoundEvent e, const QString &chatId, double now)
{
    const QString key = chatId + QLatin1Char('|') + SoundEvents::rawValue(e);
    const auto it = m_lastFire.constFind(key);
    if (it != m_lastFire.constEnd() && now - it.value() < cooldown)
        return false;
    m_lastFire.insert(key, now);
    return true;
}

TransitionDetector::Track TransitionDetector::newTrack(const ChatSnap &chat, ChatCategory cat,
                                                       double now) const
{
    Track t;
    t.stable = cat;
    t.candSince = now;
    t.lastAlert = now;
    t.seen = now;
    t.manual = chat.manual;
    t.reminders = 0;
    // A chat first seen above the threshold has to come down and rise again before it alerts.
    t.ctxArmed = chat.ctx.value_or(0) < contextPct;
    return t;
}

Triggers TransitionDetector::feed(bool online, const ChatSnaps &chats, const LimitSnaps &limits,
                                  double now)
{
    Triggers out;

    if (!online) {
        // An outage before the service was ever reached is the normal state of a fresh install,
        // not news.
        if (!m_everOnline)
            return out;
        if (!m_offlineSince)
            m_offlineSince = now;
        if (m_offlineFired)
            return out;
        if (now >= *m_offlineSince + offlineAfter) {
            m_offlineFired = true;
            Trigger t;
            t.event = SoundEvent::Offline;
            t.title = outageTitle();
            out.append(t);
        }
        return out;
    }

    m_everOnline = true;
    m_offlineSince.reset();
    m_offlineFired = false;

    if (!m_tracks) {
        // Whatever is already true when the service is first reached is not a change.
        QHash<QString, Track> tracks;
        tracks.reserve(chats.size());
        for (const ChatSnap &chat : chats)
            tracks.insert(chat.id, newTrack(chat, category(chat), now));
        m_tracks = std::move(tracks);
        for (const LimitSnap &l : limits)
            m_limitArmed.insert(l.name, l.pct < limitPct);
        return out;
    }

    QHash<QString, Track> &tracks = *m_tracks;
    for (const ChatSnap &chat : chats) {
        const ChatCategory cat = category(chat);
        const auto it = tracks.find(chat.id);
        if (it != tracks.end())
            knownChat(it.value(), chat, cat, now, out);
        else
            newChat(chat, cat, now, out);
    }

    // Disappearing is not an event; a chat gone for a day is forgotten and counts as new if it
    // comes back.
    for (auto it = tracks.begin(); it != tracks.end();) {
        if (now - it->seen >= kForgetAfter)
            it = tracks.erase(it);
        else
            ++it;
    }

    for (const LimitSnap &l : limits)
        limit(l, out);

    return out;
}

std::optional<double> TransitionDetector::nextDue() const
{
    std::optional<double> due;
    const auto consider = [&due](double at) {
        if (!due || at < *due)
            due = at;
    };
    if (m_offlineSince) {
        if (!m_offlineFired)
            consider(*m_offlineSince + offlineAfter);
        return due; // chats wait for the service to answer again
    }
    if (!m_tracks)
        return due;
    for (const Track &t : *m_tracks) {
        if (t.manual)
            continue;
        if (t.cand)
            consider(t.candSince + settle);
        if (isWaiting(t.stable) && repeatEvery > 0 && t.reminders < repeatMax)
            consider(t.lastAlert + repeatEvery);
    }
    return due;
}

void TransitionDetector::knownChat(Track &t, const ChatSnap &chat, ChatCategory cat, double now,
                                   Triggers &out)
{
    t.seen = now;

    if (chat.manual || t.manual) {
        // The user set this state by hand (or just removed the mark): take it as it is, without
        // announcing it back to them.
        t.manual = chat.manual;
        t.stable = cat;
        t.cand.reset();
    } else if (cat == t.stable) {
        t.cand.reset();
    } else {
        if (!t.cand || *t.cand != cat) {
            t.cand = cat;
            t.candSince = now;
        }
        // Written as nextDue() computes the instant, so a feed at exactly that instant counts.
        if (now >= t.candSince + settle) {
            const ChatCategory old = t.stable;
            t.stable = cat;
            t.cand.reset();
            if (isWaiting(cat)) {
                t.lastAlert = now;
                t.reminders = 0;
            }
            const std::optional<SoundEvent> ev = event(old, cat);
            if (ev && cool(*ev, chat.id, now))
                out.append(trigger(*ev, chat));
        }
    }

    // Reminders bypass the cooldown: their pace is set by the interval alone.
    if (isWaiting(t.stable) && !chat.manual && repeatEvery > 0 && t.reminders < repeatMax
        && now >= t.lastAlert + repeatEvery) {
        t.lastAlert = now;
        ++t.reminders;
        Trigger r = trigger(t.stable == ChatCategory::Confirm ? SoundEvent::Confirm
                                                              : SoundEvent::Write,
                            chat);
        r.reminder = true;
        out.append(r);
    }

    if (chat.ctx) {
        const qint64 c = *chat.ctx;
        if (t.ctxArmed && c >= contextPct) {
            // The arm is spent even if the cooldown swallows this one.
            t.ctxArmed = false;
            if (cool(SoundEvent::Context, chat.id, now)) {
                Trigger ctx = trigger(SoundEvent::Context, chat);
                ctx.value = c;
                out.append(ctx);
            }
        } else if (!t.ctxArmed && belowMargin(c, contextPct)) {
            t.ctxArmed = true;
        }
    }
}

void TransitionDetector::newChat(const ChatSnap &chat, ChatCategory cat, double now, Triggers &out)
{
    // A new chat is never held back by the settle time.
    if (cat != ChatCategory::Closed && cool(SoundEvent::Appeared, chat.id, now))
        out.append(trigger(SoundEvent::Appeared, chat));
    if (isWaiting(cat)) {
        const SoundEvent e = cat == ChatCategory::Confirm ? SoundEvent::Confirm : SoundEvent::Write;
        if (cool(e, chat.id, now))
            out.append(trigger(e, chat));
    }
    m_tracks->insert(chat.id, newTrack(chat, cat, now));
}

void TransitionDetector::limit(const LimitSnap &l, Triggers &out)
{
    const auto it = m_limitArmed.constFind(l.name);
    const bool armed = it != m_limitArmed.constEnd() ? it.value() : l.pct < limitPct;
    if (armed) {
        if (l.pct < limitPct) {
            m_limitArmed.insert(l.name, true);
        } else {
            m_limitArmed.insert(l.name, false);
            Trigger t;
            t.event = SoundEvent::Limit;
            t.title = l.name;
            t.value = l.pct;
            out.append(t);
        }
    } else {
        m_limitArmed.insert(l.name, belowMargin(l.pct, limitPct));
    }
}
