#pragma once

#include "alerts/AlertBanners.h"
#include "alerts/SoundEvent.h"
#include "alerts/SoundFiles.h"
#include "alerts/SoundPrefs.h"
#include "alerts/TransitionDetector.h"
#include "alerts/Trigger.h"
#include "alerts/Voices.h"
#include "model/ChatLink.h"
#include "model/Snapshots.h"
#include "platform/AudioPlayer.h"
#include "platform/NotificationCenter.h"
#include "platform/SpeechSynthesizer.h"

#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ChatPresence;
class FrontmostApp;
class QSettings;
class SystemSoundLibrary;

// The desktop services alerts reach the user through. Any of them may be missing (null): that
// part of an alert is then skipped. Those given must outlive the sound center.
struct SoundPlatform {
    NotificationCenter *notifications = nullptr;
    AudioPlayer *audio = nullptr;
    SpeechSynthesizer *speech = nullptr;
    FrontmostApp *frontmost = nullptr;
    // Tells whether the user is looking at a chat; without it no chat is ever in front.
    ChatPresence *presence = nullptr;
    SystemSoundLibrary *systemSounds = nullptr;
    // Opens a link with the user's default application (a clicked banner).
    std::function<bool(const QUrl &)> openUrl;
};

// Where the sound center keeps things and how it tells the time. The defaults are the real ones.
struct SoundCenterEnvironment {
    // The store the preferences live in under "soundPrefs"; null: QSettings().
    QSettings *settings = nullptr;
    // The folder of the user's own sounds; empty: SoundCatalog::defaultCustomDir().
    QString customDir;
    // Seconds since 1970; null: the system clock.
    std::function<double()> now;
    // The user's time zone (quiet hours, snooze texts); null: the system's.
    std::function<QTimeZone()> zone;
    // The user's language: speech picks its voice by it, and the voice list puts its voices first.
    QLocale locale = QLocale::system();
    // Where the terminals' sockets named by a chat's link may live.
    QStringList socketRoots = ChatLinks::socketRootsFromEnvironment();
};

// Delivers alerts: at every poll it feeds the transition detector, lets the preferences decide
// what each trigger may do, has the banners posted and plays one sound or phrase for the most
// urgent trigger. Owns the live alert preferences, saving and announcing every change, and
// offers snooze and previews. Composed of the banners (AlertBanners), the sounds it may play
// (SoundFiles) and the speech voices (Voices), which the views reach through it. Main thread only.
class SoundCenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kPrefsKey = "soundPrefs";
    // Alerts this close to the last sound belong to its moment: they sound only when more urgent.
    static constexpr double kSameMoment = 0.25;
    // The Claude desktop app as the frontmost application reports it: its bundle identifier on
    // macOS; on X11 its window class.
    static QString claudeBundle() { return QStringLiteral("com.anthropic.claudefordesktop"); }
    static QString claudeWindowClass() { return QStringLiteral("Claude"); }
    static bool isClaudeApp(const QString &appId);

    explicit SoundCenter(SoundPlatform platform, SoundCenterEnvironment environment = {},
                         QObject *parent = nullptr);
    ~SoundCenter() override;

    AlertBanners &banners() { return m_banners; }
    const AlertBanners &banners() const { return m_banners; }
    SoundFiles &files() { return m_files; }
    const SoundFiles &files() const { return m_files; }
    Voices &voices() { return m_voices; }
    const Voices &voices() const { return m_voices; }

    // At launch: the banners start listening and learn whether they may be shown.
    void start();

    const SoundPrefs &prefs() const { return m_prefs; }
    // Replaces the live preferences; a different record is saved and announced (prefsChanged).
    void setPrefs(const SoundPrefs &prefs);
    // Alerts are switched on (the dashboard page and the poll header want to know).
    bool active() const { return m_prefs.enabled; }

    // One poll's worth of alerts: the service's reachability and its chats and limits. The same
    // snapshots are fed again by themselves at the detector's next due instant, so a state that
    // settles, a reminder or an outage alerts at its exact time rather than at a later poll.
    void handle(bool online, const ChatSnaps &chats, const LimitSnaps &limits);
    // Plays or speaks one trigger with the preferences `p`; `others` counts the further chats
    // that raised the same event in the same poll (only a spoken phrase mentions them).
    void play(const Trigger &t, const SoundPrefs &p, int others);
    // Plays a sound id, or `fallback` when the id cannot be played; cuts short whatever sounds.
    void playSound(const QString &id, const QString &fallback, double volume);
    // Speaks `text`; cuts short whatever sounds.
    void say(const QString &text, double volume, const QString &voiceId);
    // The event's current sound or phrase for a made-up chat, whatever switches are off.
    void preview(SoundEvent e);

    void snooze(int minutes);
    void snoozeUntilMorning();
    void unsnooze();
    // "Silenziati fino alle …" while snoozed, nothing otherwise.
    std::optional<QString> snoozeText() const;

    // Deletes one of the user's sound files; events that used it go back to their default sounds.
    void removeSound(const QString &name);

    // Index into `toSound` of the trigger to play: the first with the highest priority.
    static int pick(const Triggers &toSound);
    // The phrase spoken for `t` with `others` more chats.
    static QString phrase(const Trigger &t, const SoundPrefs &p, int others);
    // What a preview plays for an event.
    static Trigger previewTrigger(SoundEvent e);

    double now() const;
    QTimeZone zone() const;

signals:
    // The live preferences were replaced by a different record (already saved).
    void prefsChanged();

private:
    struct AlertBatch;
    // Asks, for every alert of a chat that may be in front, whether it is.
    void askWhoIsInFront(const std::shared_ptr<AlertBatch> &batch);
    // Delivers what of the batch is decided: banners at once, the one sound once nothing more
    // urgent can still turn up.
    void deliver(AlertBatch &batch);
    void stopSounding();

    SoundPlatform m_platform;
    SoundCenterEnvironment m_env;
    // Made here when the environment names no store.
    std::unique_ptr<QSettings> m_ownSettings;
    QSettings &m_settings;
    SoundPrefs m_prefs;
    TransitionDetector m_detector;
    AlertBanners m_banners;
    SoundFiles m_files;
    Voices m_voices;
    // The last poll's snapshots, fed again when the detector is next due.
    QTimer m_due;
    bool m_lastOnline = false;
    ChatSnaps m_lastChats;
    LimitSnaps m_lastLimits;
    // The last sound an alert played: when, and how urgent its event. Chats that change within
    // the same short moment (a few reads apart) sound once, for the most urgent.
    struct LastSound {
        double at = 0;
        int urgency = 0;
    };
    std::optional<LastSound> m_lastSound;
};
