#pragma once

// A sound center on recording fakes, with a settings file, a clock and a time zone of the
// test's own.

#include "alerts/SoundCenter.h"
#include "platform/fake/FakeAudioPlayer.h"
#include "platform/fake/FakeChatPresence.h"
#include "platform/fake/FakeFrontmostApp.h"
#include "platform/fake/FakeNotificationCenter.h"
#include "platform/fake/FakeSpeechSynthesizer.h"
#include "platform/fake/FakeSystemSoundLibrary.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimeZone>

#include <memory>

struct SoundRig {
    // Declared first and so destroyed last: QSettings writes pending changes when it is destroyed
    // and needs the directory to be there still.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    FakeNotificationCenter banners;
    FakeAudioPlayer audio;
    FakeSpeechSynthesizer speech;
    FakeFrontmostApp front;
    FakeChatPresence presence;
    FakeSystemSoundLibrary system;
    QList<QUrl> opened;
    // 2027-01-12 10:00:00 in Rome (a Tuesday).
    double clock = 1799744400;
    // Read through a callback, so a test may change it while the center runs. The locale below is
    // copied in make() and needs a new make() to take effect.
    QTimeZone zone{QByteArrayLiteral("Europe/Rome")};
    QLocale locale{QLocale::Italian, QLocale::Italy};
    // Declared last so that it is destroyed first, while the fakes and settings it points to still
    // exist.
    std::unique_ptr<SoundCenter> center;

    explicit SoundRig(const std::optional<SoundPrefs> &stored = std::nullopt)
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")),
                                               QSettings::IniFormat);
        // Has to be in the file before make(). Without stored preferences the key stays absent and
        // the center begins as on a first run.
        if (stored)
            settings->setValue(QStringLiteral("soundPrefs"), *stored->toJson());
        // The desktop sounds the events use by default.
        QDir().mkpath(dir.filePath(QStringLiteral("system")));
        // Opening for writing just creates empty files, for example "Glass" at system/Glass.oga.
        // The directory must exist by then, because QFile does not create it.
        for (const char *name : {"Glass", "Pop", "Tink", "Bottle", "Submarine", "Sosumi", "Basso"}) {
            const QString file = dir.filePath(QStringLiteral("system/%1.oga").arg(QLatin1String(name)));
            QFile(file).open(QIODevice::WriteOnly);
            system.sounds.insert(QString::fromLatin1(name), file);
        }
        make();
    }

    // Called again by a test, this acts as a restart: a new center on the same settings. The fakes
    // are not cleared, so earlier plays stay in their lists.
    void make()
    {
        // Without this the new center would be built while the old one still used the same fakes
        // and settings.
        center.reset();
        SoundPlatform platform;
        platform.notifications = &banners;
        platform.audio = &audio;
        platform.speech = &speech;
        platform.frontmost = &front;
        platform.presence = &presence;
        platform.systemSounds = &system;
        platform.openUrl = [this](const QUrl &u) {
            opened.append(u);
            return true;
        };
        SoundCenterEnvironment env;
        env.settings = settings.get();
        env.customDir = dir.filePath(QStringLiteral("Varnel/Sounds"));
        env.now = [this] { return clock; };
        env.zone = [this] { return zone; };
        env.locale = locale;
        center = std::make_unique<SoundCenter>(platform, env);
        center->start();
    }

    // One poll, one second after the previous one.
    void poll(const ChatSnaps &chats, const LimitSnaps &limits = {}, bool online = true)
    {
        center->handle(online, chats, limits);
        clock += 1;
    }

    QStringList playedIds() const
    {
        QStringList out;
        // A play without candidates adds an empty string, so positions in the result match those
        // in audio.plays.
        for (const auto &p : audio.plays)
            out.append(p.candidates.isEmpty() ? QString() : p.candidates.first().id);
        return out;
    }
    QStringList saidTexts() const
    {
        QStringList out;
        for (const auto &u : speech.said)
            out.append(u.text);
        return out;
    }
};

inline ChatSnap chat(const QString &id, const QString &state, const QString &ask = QString(),
                     const QString &project = QStringLiteral("core"))
{
    ChatSnap c;
    c.id = id;
    c.title = QStringLiteral("Chat ") + id;
    c.project = project;
    c.state = state;
    c.ask = ask;
    c.link = QStringLiteral("https://example.org/chat/") + id;
    return c;
}

// A chat whose link names its X11 window, so the sound center may ask whether it is in front.
inline ChatSnap chatInWindow(const QString &id, quint32 window, const QString &state,
                             const QString &ask = QString())
{
    ChatSnap c = chat(id, state, ask);
    c.link = QStringLiteral("varnel-focus://x11?window=%1").arg(window);
    return c;
}

// Events switched on with their banners, settle and cooldown off so that changes count at once.
inline SoundPrefs eager(std::initializer_list<SoundEvent> on)
{
    SoundPrefs p;
    p.settle = 0;
    p.cooldown = 0;
    for (SoundEvent e : on) {
        // Starting from the event's current entry keeps its other settings. Events not listed keep
        // their defaults, which this function does not switch off.
        EventPrefs ep = p.event(e);
        ep.on = true;
        ep.banner = true;
        p.setEvent(e, ep);
    }
    return p;
}
