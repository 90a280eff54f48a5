// The sound module is loaded the first time it is wanted, and not before: until a sound plays
// the process maps neither Qt Multimedia nor Qt's text to speech. The first sound then goes
// through the module into a private PulseAudio null sink and is heard (recorded with parec,
// measured with sox); voices come through the module as well. A module that is missing means
// silence, not a failure.
#include "PulseNullSink.h"
#include "ProcessMaps.h"
#include "alerts/SoundCenter.h"
#include "platform/BackgroundSpeechSynthesizer.h"
#include "platform/linux/OnDemandAudioPlayer.h"
#include "platform/linux/SoundModule.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestSoundOnDemand : public QObject {
    Q_OBJECT

    PulseNullSink pulse;
    QTemporaryDir dir;

    static QStringList moduleLibraries()
    {
        return {QStringLiteral("libQt6Multimedia.so"), QStringLiteral("libQt6TextToSpeech.so"),
                QStringLiteral("libpulse.so"), QStringLiteral("varnel-sound.so")};
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(pulse.start(&why), qPrintable(why));
    }
    void cleanupTestCase() { pulse.stop(); }

    void theFirstSoundLoadsTheModuleAndIsHeard()
    {
        SoundModule module;
        OnDemandAudioPlayer audio(module);
        BackgroundSpeechSynthesizer speech([&module] { return module.speechSynthesizer(); });
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        SoundPlatform platform;
        platform.audio = &audio;
        platform.speech = &speech;
        SoundCenterEnvironment env;
        env.settings = &settings;
        env.customDir = dir.filePath(QStringLiteral("Sounds"));
        SoundCenter center(platform, env);
        center.start();
        // Silence asked for before any sound loads nothing.
        audio.stop();
        speech.stop();
        for (const QString &library : moduleLibraries())
            QVERIFY2(!processMaps(library), qPrintable(library + QStringLiteral(" mapped before the first sound")));
        QVERIFY(!module.loaded());

        QSignalSpy started(&audio, &OnDemandAudioPlayer::started);
        QSignalSpy finished(&audio, &OnDemandAudioPlayer::finished);
        const QString raw = dir.filePath(QStringLiteral("first.raw"));
        PulseNullSink::Stat heard;
        // On a machine under heavy load the null sink can lose whole stretches: a few tries.
        for (int attempt = 0; attempt < 4 && heard.maxAmplitude <= 0.05; ++attempt) {
            finished.clear();
            QVERIFY(pulse.startRecording(raw));
            center.playSound(QStringLiteral("tone:triple"), QStringLiteral("tone:chime"), 1.0);
            QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 15000);
            QTest::qWait(300);
            pulse.stopRecording();
            heard = PulseNullSink::measure(raw);
        }
        QVERIFY(module.loaded());
        QCOMPARE(started.first().first().toString(), QStringLiteral("tone:triple"));
        QVERIFY2(heard.maxAmplitude > 0.05, qPrintable(QString::number(heard.maxAmplitude)));
        QVERIFY(processMaps(QStringLiteral("libQt6Multimedia.so")));

        // The speech engine comes from the same module, on its own thread.
        QVERIFY(speech.voices().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(speech.voicesListed(), 60000);
        QVERIFY(processMaps(QStringLiteral("libQt6TextToSpeech.so")));
    }

    void aMissingModuleIsSilence()
    {
        SoundModule module(dir.filePath(QStringLiteral("lib/varnel/varnel-sound.so")));
        OnDemandAudioPlayer audio(module);
        QSignalSpy failed(&audio, &OnDemandAudioPlayer::failed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no sound or speech: ")));
        audio.play({SoundSource{QStringLiteral("tone:triple"), QString(), QByteArray("RIFF")}}, 1.0);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!audio.canPlay(dir.filePath(QStringLiteral("s.ini"))));
        QVERIFY(!module.loaded());
        QVERIFY(!module.speechSynthesizer());
    }
};

QTEST_MAIN(TestSoundOnDemand)
#include "tst_sound_on_demand.moc"
