#pragma once

#include "alerts/SoundEvent.h"
#include "alerts/SoundPrefs.h"
#include "alerts/TransitionDetector.h"
#include "alerts/Trigger.h"
#include "model/Snapshots.h"
#include "platform/AudioPlayer.h"
#include "platform/NotificationCenter.h"
#include "platform/SpeechSynthesizer.h"

#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <functional>
#include <optional>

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
    // The user's language: speech picks its voice by it, and voices() lists its voices first.
    QLocale locale = QLocale::system();
};

// Delivers alerts: at every poll it feeds the transition detector, lets the preferences decide
// what each trigger may do, posts banners and plays one sound or phrase for the most urgent
// trigger. Owns the live alert preferences, saving and announcing every change; offers snooze,
// previews, the speech voices and the catalogue of sounds. Main thread only.
class SoundCenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kPrefsKey = "soundPrefs";
    // The Claude desktop app as the frontmost application reports it: its bundle identifier on
    // macOS; on X11 its window class.
    static QString claudeBundle() { return QStringLiteral("com.anthropic.claudefordesktop"); }
    static QString claudeWindowClass() { return QStringLiteral("Claude"); }
    static bool isClaudeApp(const QString &appId);

    explicit SoundCenter(SoundPlatform platform, SoundCenterEnvironment environment = {},
                         QObject *parent = nullptr);
    ~SoundCenter() override;

    // At launch: listens for banner clicks and refreshes the banner status.
    void start();
    void refreshBannerStatus();
    // Where the desktop asks the user for banners, asks; then refreshes the status.
    void requestBanners();

    const SoundPrefs &prefs() const { return m_prefs; }
    // Replaces the live preferences; a different record is saved and announced (prefsChanged).
    void setPrefs(const SoundPrefs &prefs);
    // "allowed", "denied" or "unknown".
    QString bannerStatus() const { return m_bannerStatus; }
    // Alerts are switched on (the dashboard page and the poll header want to know).
    bool active() const { return m_prefs.enabled; }

    // One poll's worth of alerts: the service's reachability and its chats and limits.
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

    // Every installed voice known so far, the user's language first, then by language code and
    // name. Asking starts the speech engine; voicesChanged follows once it has listed them.
    QList<SpeechVoice> voices() const;
    static QList<SpeechVoice> sortVoices(QList<SpeechVoice> voices, const QLocale &current);

    // Sound catalogue.
    QString customDir() const { return m_customDir; }
    const QStringList &customFiles() const { return m_customFiles; }
    void reloadCustomFiles();
    // Copies a sound file into customDir when the audio stack can play it; gives its sound id.
    std::optional<QString> importSound(const QString &path);
    // Deletes a custom file; events that used it go back to their default sounds.
    void removeSound(const QString &name);
    // The desktop's sounds, read once per run.
    QStringList systemSounds() const;
    static QString soundName(const QString &id);

    // The pieces of an alert, for the views and for tests.
    static Banner banner(const Trigger &t);
    // The banner of a trigger as posted now: a confirmation offers to answer the chat's
    // permission request while the user lets Varnel answer.
    Banner bannerFor(const Trigger &t, const ChatSnaps &chats) const;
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
    void bannerStatusChanged();
    void customFilesChanged();
    // voices() has more to answer: the speech engine, started in the background, listed them.
    void voicesChanged();
    // "Consenti" or "Rifiuta" pressed on a banner.
    void permissionAnswered(const QString &requestId, bool allow);

private:
    std::optional<SoundSource> source(const QString &id) const;
    void stopSounding();
    void setBannerStatus(BannerPermission permission);
    void bannerClicked(const QString &link);

    SoundPlatform m_platform;
    SoundCenterEnvironment m_env;
    QSettings *m_settings = nullptr;
    bool m_ownsSettings = false;
    QString m_customDir;
    SoundPrefs m_prefs;
    QString m_bannerStatus = QStringLiteral("unknown");
    QStringList m_customFiles;
    TransitionDetector m_detector;
    mutable std::optional<QStringList> m_systemSounds;
};
