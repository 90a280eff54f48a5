// Every tone, a desktop sound and a whole alert through the real backends into a private
// PulseAudio null sink, recorded with parec and measured with sox. With VARNEL_SOUND_DUMP_DIR set,
// the recordings are kept there as WAV files for a listen or a spectrogram.
#include "PulseNullSink.h"
#include "alerts/SoundCenter.h"
#include "alerts/Tones.h"
#include "platform/linux/FreedesktopSoundTheme.h"
#include "platform/linux/sound/QtAudioPlayer.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestRealAudio : public QObject {
    Q_OBJECT

    PulseNullSink pulse;
    QTemporaryDir dir;
    // Owned by the test object through its QObject parent, so it outlives the center, which
    // cleanupTestCase drops earlier.
    QtAudioPlayer *audio = nullptr;
    FreedesktopSoundTheme theme;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<SoundCenter> center;
    double clock = 1799744400;

    // Runs `act` until the recording is not silent, a few times at most: on a machine under heavy
    // load the null sink can lose whole stretches of what it was given.
    PulseNullSink::Stat recordHeard(const QString &name, const std::function<void()> &act, QString *played)
    {
        PulseNullSink::Stat s;
        // Each attempt runs `act` again and overwrites `played`. After the fourth the result is
        // returned even if silent, so callers must check the amplitude themselves. A peak between
        // 0.02 and 0.05 is not retried, though most tests here demand more than 0.05.
        for (int attempt = 0; attempt < 4; ++attempt) {
            s = record(name, act, played);
            if (s.maxAmplitude > 0.02)
                break;
            qInfo() << "silent recording, again";
        }
        return s;
    }

    // Runs `act`, recording until the player reports the end of the sound.
    PulseNullSink::Stat record(const QString &name, const std::function<void()> &act, QString *played)
    {
        const QString raw = dir.filePath(name + QStringLiteral(".raw"));
        // Both spies exist before `act` runs, so a signal sent at once is not missed.
        QSignalSpy started(audio, &QtAudioPlayer::started);
        QSignalSpy finished(audio, &QtAudioPlayer::finished);
        if (!pulse.startRecording(raw))
            return {};
        act();
        // qWait runs the event loop, without which the player's signals might not arrive. After
        // ten seconds the wait ends without failing, and whatever was recorded is measured.
        for (int waited = 0; finished.isEmpty() && waited < 10000; waited += 50)
            QTest::qWait(50);
        // Gives sound still on its way through the sink time to reach the recorder after the
        // player has reported the end.
        QTest::qWait(300);
        pulse.stopRecording();
        // This is the id that actually began, which may be the fallback rather than the sound
        // asked for. It is empty if nothing started.
        if (played)
            *played = started.isEmpty() ? QString() : started.first().first().toString();
        QString report;
        const PulseNullSink::Stat s = PulseNullSink::measure(raw, &report);
        qInfo().noquote() << name << "max" << s.maxAmplitude << "rms" << s.rmsAmplitude << "rough Hz"
                          << s.roughFrequency << "seconds" << s.seconds;
        // Colons are replaced in the file name, so "tone:chime" is kept as
        // tone-chime.recorded.wav. The copy is needed because replace() changes the string it is
        // called on.
        const QString keep = qEnvironmentVariable("VARNEL_SOUND_DUMP_DIR");
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            PulseNullSink::soxToWav(raw, keep + QLatin1Char('/') + QString(name).replace(QLatin1Char(':'), QLatin1Char('-'))
                                             + QStringLiteral(".recorded.wav"));
        }
        return s;
    }

private slots:
    void initTestCase()
    {
        QString why;
        // The sink is started before the player is created. A failure in initTestCase makes Qt
        // Test skip the remaining tests, so none of them runs without the sink.
        QVERIFY2(pulse.start(&why), qPrintable(why));
        audio = new QtAudioPlayer(this);
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        // Only the player and the desktop sounds are supplied; the other backends keep the
        // defaults of SoundPlatform. start() is not called: the tests drive the center through
        // playSound() and handle().
        SoundPlatform platform;
        platform.audio = audio;
        platform.systemSounds = &theme;
        SoundCenterEnvironment env;
        env.settings = settings.get();
        env.customDir = dir.filePath(QStringLiteral("Sounds"));
        env.now = [this] { return clock; };
        env.zone = [] { return QTimeZone(QByteArrayLiteral("Europe/Rome")); };
        center = std::make_unique<SoundCenter>(platform, env);
    }
    void cleanupTestCase()
    {
        // The center goes first, while the player and settings it points to still exist.
        center.reset();
        pulse.stop();
    }

    void everyToneIsHeard_data()
    {
        QTest::addColumn<QString>("id");
        // The rows come from the tone list itself, so a newly added tone is tested without a
        // change here.
        for (const Tones::Entry &t : Tones::all())
            QTest::newRow(qPrintable(t.id)) << t.id;
    }
    void everyToneIsHeard()
    {
        QFETCH(QString, id);
        const QString keep = qEnvironmentVariable("VARNEL_SOUND_DUMP_DIR");
        if (!keep.isEmpty()) {
            QDir().mkpath(keep);
            // The synthesised original lands beside the recording, tone-chime.wav next to
            // tone-chime.recorded.wav, so the two can be compared.
            QFile f(keep + QLatin1Char('/') + QString(id).replace(QLatin1Char(':'), QLatin1Char('-')) + QStringLiteral(".wav"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Tones::wav(id));
        }
        QString played;
        const auto s = recordHeard(id, [&] { center->playSound(id, QStringLiteral("tone:chime"), 1.0); }, &played);
        // A tone that failed would be replaced by the fallback and still be loud enough, so the
        // amplitude alone does not prove that the right one played.
        QCOMPARE(played, id);
        // Not silent, and not beyond the synthesised peak of 0.32 of full scale.
        QVERIFY2(s.maxAmplitude > 0.05, qPrintable(QString::number(s.maxAmplitude)));
        QVERIFY(s.maxAmplitude < 0.6);
    }

    void desktopSoundStandsInForTheDefault()
    {
        if (theme.names().isEmpty())
            QSKIP("sound-theme-freedesktop is not installed");
        QString played;
        const auto s = recordHeard(QStringLiteral("system-Glass"),
                              [&] { center->playSound(QStringLiteral("system:Glass"), QStringLiteral("tone:chime"), 1.0); },
                              &played);
        QCOMPARE(played, QStringLiteral("system:Glass"));
        QVERIFY(s.maxAmplitude > 0.05);
    }

    void unplayableCustomFileFallsBack()
    {
        QDir().mkpath(center->files().customDir());
        QFile f(center->files().customDir() + QStringLiteral("/x.wav"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The name ends in .wav but the content is no audio, so the failure comes from the content
        // and not from a missing file.
        f.write("only text");
        f.close();
        QString played;
        const auto s = recordHeard(QStringLiteral("fallback"),
                              [&] { center->playSound(QStringLiteral("file:x.wav"), QStringLiteral("tone:chime"), 1.0); },
                              &played);
        // The reported id must be that of the sound that replaced the file, not the id that was
        // requested.
        QCOMPARE(played, QStringLiteral("tone:chime"));
        QVERIFY(s.maxAmplitude > 0.05);
    }

    void anAlertEndToEnd()
    {
        SoundPrefs p;
        p.settle = 0;
        p.volume = 0.5;
        center->setPrefs(p);
        ChatSnap c;
        c.id = QStringLiteral("A");
        c.state = QStringLiteral("working");
        // The first snapshot sets the state to compare with. The alert comes from the change from
        // working to needs_you in the second.
        center->handle(true, {c}, {});
        clock += 2;
        c.state = QStringLiteral("needs_you");
        c.ask = QStringLiteral("confirm");
        QString played;
        const auto s = recordHeard(QStringLiteral("alert-at-half"), [&] { center->handle(true, {c}, {}); }, &played);
        QCOMPARE(played, QStringLiteral("tone:alert"));
        QVERIFY(s.maxAmplitude > 0.02);
        // Half of the 0.32 peak is 0.16, which fits below 0.2. At full volume the tone would
        // exceed the limit, so this shows that the volume setting reaches the output.
        QVERIFY(s.maxAmplitude < 0.2);
    }
};

QTEST_MAIN(TestRealAudio)
#include "tst_real_audio.moc"
