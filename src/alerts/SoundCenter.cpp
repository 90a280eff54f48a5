#include "alerts/SoundCenter.h"

#include "alerts/PermissionBanner.h"
#include "alerts/Snooze.h"
#include "alerts/SoundCatalog.h"
#include "alerts/Tones.h"
#include "model/PermissionAnswers.h"
#include "model/Row.h"
#include "platform/ChatPresence.h"
#include "platform/FrontmostApp.h"
#include "platform/SystemSoundLibrary.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

const QString kVoice = QStringLiteral("voice");

} // namespace

bool SoundCenter::isClaudeApp(const QString &appId)
{
    return !appId.isEmpty() && (appId == claudeBundle() || appId == claudeWindowClass());
}

SoundCenter::SoundCenter(SoundPlatform platform, SoundCenterEnvironment environment, QObject *parent)
    : QObject(parent), m_platform(std::move(platform)), m_env(std::move(environment))
{
    m_settings = m_env.settings;
    if (!m_settings) {
        m_settings = new QSettings;
        m_ownsSettings = true;
    }
    m_customDir = m_env.customDir.isEmpty() ? SoundCatalog::defaultCustomDir() : m_env.customDir;

    const QVariant stored = m_settings->value(QString::fromLatin1(kPrefsKey));
    m_prefs = SoundPrefs::load(stored.isValid() ? std::optional<QByteArray>(stored.toByteArray())
                                                : std::nullopt);
    reloadCustomFiles();
    if (m_platform.speech) {
        // Held weakly, like every platform callback: the synthesiser may outlive us.
        QPointer<SoundCenter> self(this);
        m_platform.speech->setVoicesChanged([self] {
            if (self)
                Q_EMIT self->voicesChanged();
        });
    }
}

SoundCenter::~SoundCenter()
{
    // The platform services are left alone here: they may already be gone, and their callbacks
    // hold us weakly, so a late banner click finds nobody and does nothing.
    if (m_ownsSettings)
        delete m_settings;
}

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

// Preferences --------------------------------------------------------------------------------

void SoundCenter::setPrefs(const SoundPrefs &prefs)
{
    if (prefs == m_prefs)
        return;
    m_prefs = prefs;
    // A record that cannot be written keeps the stored copy as it was.
    if (const std::optional<QByteArray> data = m_prefs.toJson()) {
        m_settings->setValue(QString::fromLatin1(kPrefsKey), *data);
        m_settings->sync();
    }
    emit prefsChanged();
}

// Banners ------------------------------------------------------------------------------------

void SoundCenter::start()
{
    if (NotificationCenter *n = m_platform.notifications) {
        QPointer<SoundCenter> self(this);
        n->setClickHandler([self](const QString &link) {
            if (self)
                self->bannerClicked(link);
        });
        n->setActionHandler([self](const QString &key) {
            if (!self)
                return;
            if (const auto answer = PermissionBanner::answerOf(key))
                emit self->permissionAnswered(answer->first, answer->second);
        });
        n->setPermissionChangedHandler([self] {
            if (self)
                self->refreshBannerStatus();
        });
    }
    refreshBannerStatus();
}

void SoundCenter::refreshBannerStatus()
{
    if (!m_platform.notifications) {
        setBannerStatus(BannerPermission::Unknown);
        return;
    }
    QPointer<SoundCenter> self(this);
    m_platform.notifications->queryPermission([self](BannerPermission p) {
        if (self)
            self->setBannerStatus(p);
    });
}

void SoundCenter::requestBanners()
{
    if (!m_platform.notifications)
        return;
    QPointer<SoundCenter> self(this);
    m_platform.notifications->requestPermission([self](BannerPermission p) {
        if (self)
            self->setBannerStatus(p);
    });
}

void SoundCenter::setBannerStatus(BannerPermission permission)
{
    QString status;
    switch (permission) {
    case BannerPermission::Allowed:
        status = QStringLiteral("allowed");
        break;
    case BannerPermission::Denied:
        status = QStringLiteral("denied");
        break;
    case BannerPermission::Unknown:
        status = QStringLiteral("unknown");
        break;
    }
    if (status == m_bannerStatus)
        return;
    m_bannerStatus = status;
    emit bannerStatusChanged();
}

void SoundCenter::bannerClicked(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    // Only something that names how to open it; a bare word is not a link.
    if (!url.isValid() || url.scheme().isEmpty() || !m_platform.openUrl)
        return;
    m_platform.openUrl(url);
}

Banner SoundCenter::banner(const Trigger &t)
{
    Banner b;
    b.title = SoundEvents::title(t.event);
    if (t.reminder)
        b.title += QStringLiteral(" (promemoria)");
    if (SoundEvents::perChat(t.event)) {
        b.body = t.title;
        const QString place = Row::placeText(t.project, t.machine);
        if (!place.isEmpty())
            b.body += QStringLiteral(" · ") + place;
    } else {
        // The default phrase, never the user's own: the banner reads the same for everyone.
        b.body = SoundPrefs::fill(SoundEvents::defaultVoice(t.event), t);
    }
    if (t.event == SoundEvent::Context && t.value)
        b.body += QStringLiteral(" · contesto ") + QString::number(*t.value) + QLatin1Char('%');
    const QString raw = SoundEvents::rawValue(t.event);
    b.threadId = t.chatId.value_or(raw);
    b.requestId = t.chatId.value_or(QStringLiteral("varnel")) + QLatin1Char('-') + raw;
    b.link = t.link;
    return b;
}

Banner SoundCenter::bannerFor(const Trigger &t, const ChatSnaps &chats) const
{
    Banner b = banner(t);
    if (t.event != SoundEvent::Confirm || !t.chatId || !PermissionAnswers::enabledIn(*m_settings))
        return b;
    const auto chat = std::find_if(chats.begin(), chats.end(), [&](const ChatSnap &c) { return c.id == *t.chatId; });
    if (chat != chats.end() && chat->permission)
        PermissionBanner::offerAnswers(b, *chat->permission);
    return b;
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
            batch->alerts.append({trigger, d, d.banner ? bannerFor(trigger, chats) : Banner{}});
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
        if (a.decision.banner && m_bannerStatus == QLatin1String("allowed") && m_platform.notifications)
            m_platform.notifications->post(a.banner);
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

std::optional<SoundSource> SoundCenter::source(const QString &id) const
{
    if (id.startsWith(QLatin1String("tone:")))
        return SoundSource{id, QString(), Tones::wav(id)};
    if (id.startsWith(QLatin1String("system:"))) {
        if (!m_platform.systemSounds)
            return std::nullopt;
        const QString path = m_platform.systemSounds->path(id.mid(7));
        if (path.isEmpty())
            return std::nullopt;
        return SoundSource{id, path, {}};
    }
    if (id.startsWith(QLatin1String("file:"))) {
        const QString name = id.mid(5);
        if (!SoundCatalog::isPlainFileName(name))
            return std::nullopt;
        const QString path = m_customDir + QLatin1Char('/') + name;
        const QFileInfo fi(path);
        if (!fi.isFile() || !fi.isReadable())
            return std::nullopt;
        return SoundSource{id, path, {}};
    }
    return std::nullopt;
}

void SoundCenter::stopSounding()
{
    if (m_platform.audio)
        m_platform.audio->stop();
    if (m_platform.speech)
        m_platform.speech->stop();
}

void SoundCenter::playSound(const QString &id, const QString &fallback, double volume)
{
    stopSounding();
    if (!m_platform.audio)
        return;
    // The fallback also covers a file that exists but turns out not to be a sound: the player
    // moves on to it when the first one fails to load.
    QList<SoundSource> candidates;
    if (auto s = source(id))
        candidates.append(*s);
    if (fallback != id) {
        if (auto s = source(fallback))
            candidates.append(*s);
    }
    if (candidates.isEmpty())
        return;
    m_platform.audio->play(candidates, volume);
}

void SoundCenter::say(const QString &text, double volume, const QString &voiceId)
{
    stopSounding();
    if (m_platform.speech)
        m_platform.speech->say(text, volume, voiceId, m_env.locale);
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

// Voices -------------------------------------------------------------------------------------

QList<SpeechVoice> SoundCenter::sortVoices(QList<SpeechVoice> voices, const QLocale &current)
{
    const QString own = current.name().left(2);
    auto group = [&](const SpeechVoice &v) { return v.language.startsWith(own) ? 0 : 1; };
    std::stable_sort(voices.begin(), voices.end(), [&](const SpeechVoice &a, const SpeechVoice &b) {
        const int ga = group(a), gb = group(b);
        if (ga != gb)
            return ga < gb;
        if (a.language != b.language)
            return a.language < b.language;
        return a.name < b.name;
    });
    return voices;
}

QList<SpeechVoice> SoundCenter::voices() const
{
    if (!m_platform.speech)
        return {};
    return sortVoices(m_platform.speech->voices(), m_env.locale);
}

// Sound catalogue ----------------------------------------------------------------------------

void SoundCenter::reloadCustomFiles()
{
    const QStringList files = SoundCatalog::listCustomFiles(m_customDir);
    if (files == m_customFiles)
        return;
    m_customFiles = files;
    emit customFilesChanged();
}

std::optional<QString> SoundCenter::importSound(const QString &path)
{
    if (!m_platform.audio || !m_platform.audio->canPlay(path))
        return std::nullopt;
    const QString fileName = QFileInfo(path).fileName();
    if (!SoundCatalog::isPlainFileName(fileName))
        return std::nullopt;
    QDir().mkpath(m_customDir); // a failure shows up as a failed copy
    const QString target = SoundCatalog::importTarget(m_customDir, fileName);
    if (!QFile::copy(path, target))
        return std::nullopt;
    reloadCustomFiles();
    return QStringLiteral("file:") + QFileInfo(target).fileName();
}

void SoundCenter::removeSound(const QString &name)
{
    // Only ever a file inside our folder.
    if (SoundCatalog::isPlainFileName(name))
        QFile::remove(m_customDir + QLatin1Char('/') + name);
    reloadCustomFiles();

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

QStringList SoundCenter::systemSounds() const
{
    if (!m_systemSounds)
        m_systemSounds = m_platform.systemSounds ? m_platform.systemSounds->names() : QStringList();
    return *m_systemSounds;
}

QString SoundCenter::soundName(const QString &id)
{
    return SoundCatalog::soundName(id);
}
