#include "alerts/SoundCenter.h"

#include "alerts/Snooze.h"
#include "alerts/SoundCatalog.h"
#include "platform/ChatPresence.h"
#include "platform/FrontmostApp.h"

#include <QDateTime>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString kVoice = QStringLiteral("voice");

} // namespace

bool SoundCenter::isClaudeApp(const QString &appId)
{
    return !appId.isEmpty() && (appId == claudeBundle() || appId == claudeWindowClass());
}

SoundCenter::SoundCenter(SoundPlatform platform, SoundCenterEnvironment environment, QObject *parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_env(std::move(environment)),
      m_ownSettings(m_env.settings ? nullptr : std::make_unique<QSettings>()),
      m_settings(m_env.settings ? *m_env.settings : *m_ownSettings),
      m_banners(m_platform.notifications, m_platform.openUrl, m_settings),
      m_files(m_env.customDir.isEmpty() ? SoundCatalog::defaultCustomDir() : m_env.customDir, m_platform.audio,
              m_platform.systemSounds),
      m_voices(m_platform.speech, m_env.locale)
{
    m_due.setSingleShot(true);
    // A coarse timer may fire up to 5 % early or late: 150 ms on a 3 s wait.
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, [this] { handle(m_lastOnline, m_lastChats, m_lastLimits); });

    const QVariant stored = m_settings.value(QString::fromLatin1(kPrefsKey));
    m_prefs = SoundPrefs::load(stored.isValid() ? std::optional<QByteArray>(stored.toByteArray())
                                                : std::nullopt);
}

// The platform services are left alone here: they may already be gone, and their callbacks hold
// the parts weakly, so a late banner click finds nobody and does nothing.
SoundCenter::~SoundCenter() = default;

double SoundCenter::now() const
{
    if (m_env.now)
        return m_env.now();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QTimeZone SoundCenter::zone() const
{
    return m_env.zone ? m_env.zone() : QTimeZone::systemTimeZone();
}

void SoundCenter::start()
{
    m_banners.start();
}

// Preferences --------------------------------------------------------------------------------

void SoundCenter::setPrefs(const SoundPrefs &prefs)
{
    if (prefs == m_prefs)
        return;
    m_prefs = prefs;
    // A record that cannot be written keeps the stored copy as it was.
    if (const std::optional<QByteArray> data = m_prefs.toJson()) {
        m_settings.setValue(QString::fromLatin1(kPrefsKey), *data);
        m_settings.sync();
    }
    emit prefsChanged();
}

// The alert pipeline ---------------------------------------------------------------------------

int SoundCenter::pick(const Triggers &toSound)
{
    int best = -1;
    for (int i = 0; i < toSound.size(); ++i) {
        // Only a strictly more urgent trigger takes over: ties go to the earliest.
        if (best < 0 || SoundEvents::priority(toSound.at(i).event) > SoundEvents::priority(toSound.at(best).event))
            best = i;
    }
    return best;
}

// One poll's alerts on their way out. An alert for a chat the user may be looking at waits for
// that answer on its own, so a slow terminal holds back only its own chat's alert.
struct SoundCenter::AlertBatch {
    struct Alert {
        Trigger trigger;
        AlertDecision decision;
        Banner banner;
        bool waiting = false; // for the answer whether its chat is in front
        bool delivered = false;
    };
    SoundPrefs prefs;
    QList<Alert> alerts;
    bool sounded = false;
};

void SoundCenter::handle(bool online, const ChatSnaps &chats, const LimitSnaps &limits)
{
    const SoundPrefs p = m_prefs;
    const double t = now();
    // The detector runs even while alerts are off or snoozed, so its memory stays current.
    tuneDetector(m_detector, p);
    const Triggers triggers = m_detector.feed(online, chats, limits, t);
    if (&chats != &m_lastChats) {
        m_lastOnline = online;
        m_lastChats = chats;
        m_lastLimits = limits;
    }
    if (const std::optional<double> due = m_detector.nextDue()) {
        // Rounded up, and a millisecond at least: never a turn before the instant is reached.
        const double ms = std::ceil((*due - t) * 1000.0);
        m_due.start(int(std::clamp(ms, 1.0, double(std::numeric_limits<int>::max()))));
    } else {
        m_due.stop();
    }
    if (triggers.isEmpty())
        return;

    const bool claudeFront =
        m_platform.frontmost && isClaudeApp(m_platform.frontmost->frontmostAppId());
    const QTimeZone z = zone();
    auto batch = std::make_shared<AlertBatch>();
    batch->prefs = p;
    for (const Trigger &trigger : triggers) {
        const AlertDecision d = p.decide(trigger, t, claudeFront, z);
        // Only an alert about to fire is worth asking about. Its banner is made now, from this
        // poll's chats, even when it goes out later.
        if (d.sound || d.banner)
            batch->alerts.append({trigger, d, d.banner ? m_banners.bannerFor(trigger, chats) : Banner{}});
    }
    askWhoIsInFront(batch);
    deliver(*batch);
}

void SoundCenter::askWhoIsInFront(const std::shared_ptr<AlertBatch> &batch)
{
    if (!m_platform.presence || !batch->prefs.skipChatInFront)
        return;
    QList<std::pair<int, FocusTarget>> questions;
    for (int i = 0; i < batch->alerts.size(); ++i) {
        AlertBatch::Alert &a = batch->alerts[i];
        if (!SoundEvents::perChat(a.trigger.event) || !a.trigger.chatId)
            continue;
        // Only a chat whose link names its pane or window can be told to be in front.
        const auto target = ChatLinks::parseFocusLink(QUrl(a.trigger.link, QUrl::StrictMode), m_env.socketRoots);
        if (!target)
            continue;
        a.waiting = true;
        questions.append({i, *target});
    }
    // Every question is marked before the first is asked: an early answer never sees the batch
    // half decided.
    QPointer<SoundCenter> self(this);
    for (const auto &[index, target] : questions) {
        m_platform.presence->check(target, [self, batch, index = index](bool inFront) {
            AlertBatch::Alert &a = batch->alerts[index];
            if (!self || !a.waiting)
                return;
            a.waiting = false;
            if (inFront)
                a.decision = AlertDecision{};
            self->deliver(*batch);
        });
    }
}

void SoundCenter::deliver(AlertBatch &batch)
{
    for (AlertBatch::Alert &a : batch.alerts) {
        if (a.waiting || a.delivered)
            continue;
        a.delivered = true;
        if (a.decision.banner)
            m_banners.post(a.banner);
    }
    if (batch.sounded)
        return;
    // The most urgent alert that may sound, counting those still waiting: while that one waits,
    // so does the sound, since one poll sounds once and for its most urgent alert.
    Triggers toSound;
    QList<const AlertBatch::Alert *> candidates;
    for (const AlertBatch::Alert &a : batch.alerts) {
        if (a.decision.sound) {
            toSound.append(a.trigger);
            candidates.append(&a);
        }
    }
    if (toSound.isEmpty())
        return;
    const int best = pick(toSound);
    if (candidates.at(best)->waiting)
        return;
    batch.sounded = true;
    const Trigger &chosen = toSound.at(best);
    // Changes now come as they happen rather than a poll at a time: those of one moment still
    // sound once, and only a more urgent one cuts short what already sounds.
    const double t = now();
    const int urgency = SoundEvents::priority(chosen.event);
    if (m_lastSound && t >= m_lastSound->at && t - m_lastSound->at < kSameMoment && urgency <= m_lastSound->urgency)
        return;
    m_lastSound = LastSound{t, urgency};
    // Alerts still waiting are not counted: their chats may turn out to be in front.
    const int others = int(std::count_if(candidates.begin(), candidates.end(), [&](const AlertBatch::Alert *x) {
                           return !x->waiting && x->trigger.event == chosen.event;
                       }))
        - 1;
    play(chosen, batch.prefs, others);
}

QString SoundCenter::phrase(const Trigger &t, const SoundPrefs &p, int others)
{
    const EventPrefs ep = p.event(t.event);
    QString text = SoundPrefs::fill(ep.voice.isEmpty() ? SoundEvents::defaultVoice(t.event) : ep.voice, t);
    if (others == 1)
        text += QStringLiteral(", e un'altra chat");
    else if (others >= 2)
        text += QStringLiteral(", e altre %1 chat").arg(others);
    return text;
}

void SoundCenter::play(const Trigger &t, const SoundPrefs &p, int others)
{
    const EventPrefs ep = p.event(t.event);
    double volume = p.volume * ep.volume;
    // Capped at full volume, and anything below zero (or not a number) is silence.
    volume = volume > 1.0 ? 1.0 : (volume > 0.0 ? volume : 0.0);
    if (ep.sound != kVoice)
        playSound(ep.sound, SoundEvents::defaultSound(t.event), volume);
    else
        say(phrase(t, p, others), volume, p.voiceId);
}

void SoundCenter::stopSounding()
{
    if (m_platform.audio)
        m_platform.audio->stop();
    m_voices.stop();
}

void SoundCenter::playSound(const QString &id, const QString &fallback, double volume)
{
    stopSounding();
    if (!m_platform.audio)
        return;
    // The fallback also covers a file that exists but turns out not to be a sound: the player
    // moves on to it when the first one fails to load.
    QList<SoundSource> candidates;
    if (auto s = m_files.source(id))
        candidates.append(*s);
    if (fallback != id) {
        if (auto s = m_files.source(fallback))
            candidates.append(*s);
    }
    if (candidates.isEmpty())
        return;
    m_platform.audio->play(candidates, volume);
}

void SoundCenter::say(const QString &text, double volume, const QString &voiceId)
{
    stopSounding();
    m_voices.say(text, volume, voiceId);
}

Trigger SoundCenter::previewTrigger(SoundEvent e)
{
    Trigger t;
    t.event = e;
    t.chatId = QStringLiteral("prova");
    if (e == SoundEvent::Limit)
        t.title = QStringLiteral("Sessione 5 ore");
    else if (e != SoundEvent::Offline)
        t.title = QStringLiteral("Chat di prova");
    t.project = QStringLiteral("varnel");
    if (e == SoundEvent::Context || e == SoundEvent::Limit)
        t.value = 91;
    return t;
}

void SoundCenter::preview(SoundEvent e)
{
    play(previewTrigger(e), m_prefs, 0);
}

// Snooze -------------------------------------------------------------------------------------

void SoundCenter::snooze(int minutes)
{
    SoundPrefs p = m_prefs;
    p.snoozeUntil = now() + double(minutes) * 60.0;
    setPrefs(p);
}

void SoundCenter::snoozeUntilMorning()
{
    SoundPrefs p = m_prefs;
    p.snoozeUntil = Snooze::nextMorning(now(), zone());
    setPrefs(p);
}

void SoundCenter::unsnooze()
{
    SoundPrefs p = m_prefs;
    p.snoozeUntil = 0;
    setPrefs(p);
}

std::optional<QString> SoundCenter::snoozeText() const
{
    return Snooze::text(m_prefs.snoozeUntil, now(), zone());
}

// The user's sound files -------------------------------------------------------------------

void SoundCenter::removeSound(const QString &name)
{
    m_files.removeFile(name);

    const QString id = QStringLiteral("file:") + name;
    SoundPrefs p = m_prefs;
    for (SoundEvent e : SoundEvents::allCases()) {
        EventPrefs ep = p.event(e);
        if (ep.sound == id) {
            ep.sound = SoundEvents::defaultSound(e);
            p.setEvent(e, ep);
        }
    }
    setPrefs(p);
}
