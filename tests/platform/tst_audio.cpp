// Real sound: plays through Qt Multimedia into a private PulseAudio null sink and measures the
// recording with sox.
#include "PulseNullSink.h"
#include "platform/linux/sound/QtAudioPlayer.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

// A mono 16-bit WAV of a sine at `hz`.
QByteArray sineWav(double hz, double seconds, double amplitude = 0.3)
{
    // The 44-byte header describes exactly the data written below; the rate, sample width and
    // channel count must also match what PulseNullSink records.
    const int rate = 44100;
    const int n = int(seconds * rate);
    QByteArray wav(44 + 2 * n, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, wav.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, wav.data() + at); };
    std::memcpy(wav.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes. For 0.5 s, n is 22050, the data 44100 bytes,
    // the file 44144 and this field 44136.
    put32(4, quint32(36 + 2 * n));
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    put32(40, quint32(2 * n));
    for (int i = 0; i < n; ++i) {
        const double v = amplitude * std::sin(2 * M_PI * hz * i / rate);
        // Going through qint16 keeps the negative half of the wave as two's complement; a negative
        // double cast straight to unsigned is undefined. The factor 32000 keeps amplitudes up to
        // 1.0 within 16 bits.
        put16(44 + 2 * i, quint16(qint16(v * 32000)));
    }
    return wav;
}

} // namespace

// The slots share one sound server and one folder. initTestCase must come first: it points the
// process at the private server before any player exists, and writes the sound files that later
// slots name.
class TestAudio : public QObject {
    Q_OBJECT

    PulseNullSink pulse;
    QTemporaryDir dir;
    QString file(const QString &name) const { return dir.path() + QLatin1Char('/') + name; }
    void write(const QString &name, const QByteArray &data)
    {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    // Plays `candidates`, recording the sink meanwhile; gives the recording's figures. Tries
    // again after a silent recording: on a machine under heavy load the null sink can lose whole
    // stretches of what it was given.
    PulseNullSink::Stat playAndRecord(const QList<SoundSource> &candidates, double volume,
                                      const QString &raw, QString *played)
    {
        PulseNullSink::Stat s;
        for (int attempt = 0; attempt < 4; ++attempt) {
            s = playAndRecordOnce(candidates, volume, raw, played);
            // The limit lies below the lowest peak a test accepts (0.005), so a quiet but real
            // recording isn't repeated. After four silent attempts the last figures go back and
            // the caller's own check fails.
            if (s.maxAmplitude > 0.002)
                break;
            qInfo() << "silent recording, again";
        }
        return s;
    }

    PulseNullSink::Stat playAndRecordOnce(const QList<SoundSource> &candidates, double volume,
                                          const QString &raw, QString *played)
    {
        QtAudioPlayer player;
        // Both spies are connected before play(), so a signal sent during that call is counted
        // too.
        QSignalSpy started(&player, &QtAudioPlayer::started);
        QSignalSpy finished(&player, &QtAudioPlayer::finished);
        // Recording runs before the sound starts, or its beginning would be missing. A recorder
        // that fails gives all-zero figures, which playAndRecord treats as silence and tries
        // again.
        if (!pulse.startRecording(raw))
            return {};
        player.play(candidates, volume);
        // qWait keeps the event loop turning, which the player needs to make progress. Only
        // finished ends the wait early; a list with nothing playable takes the full 10 seconds.
        for (int waited = 0; finished.isEmpty() && waited < 10000; waited += 50)
            QTest::qWait(50);
        if (finished.isEmpty())
            qWarning() << "the sound did not reach its end";
        // Leaves time for sound still buffered in the server to reach the recording.
        QTest::qWait(300);
        pulse.stopRecording();
        if (played)
            *played = started.isEmpty() ? QString() : started.first().first().toString();
        QString report;
        const auto s = PulseNullSink::measure(raw, &report);
        qInfo().noquote() << "recording of" << (played ? *played : QString()) << "at volume" << volume
                          << "\n" << report.trimmed();
        return s;
    }

private slots:
    void initTestCase()
    {
        QString why;
        // A failure here makes QTest skip the test slots, so none of them plays into another
        // server.
        QVERIFY2(pulse.start(&why), qPrintable(why));
        write(QStringLiteral("a440.wav"), sineWav(440, 0.5));
        write(QStringLiteral("x.wav"), QByteArray("this is not a sound, only text\n"));
        // The other formats the sound picker offers that sox can write here.
        QVERIFY(QProcess::execute(QStringLiteral("sox"), {file(QStringLiteral("a440.wav")),
                                                         file(QStringLiteral("a440.aiff"))}) == 0);
    }
    // Also puts XDG_RUNTIME_DIR back. The second stop() from the destructor finds no server and
    // does nothing.
    void cleanupTestCase() { pulse.stop(); }

    void toneFromMemorySounds()
    {
        QString played;
        const auto s = playAndRecord({SoundSource{QStringLiteral("tone:test"), QString(), sineWav(880, 0.4)}},
                                     1.0, file(QStringLiteral("mem.raw")), &played);
        QCOMPARE(played, QStringLiteral("tone:test"));
        QVERIFY2(s.maxAmplitude > 0.1, "the recording is silent");
        // The peak alone could come from a single click; the RMS shows that sound lasted. The
        // bound is low because the silence before and after the tone is averaged in.
        QVERIFY(s.rmsAmplitude > 0.02);
    }

    void volumeIsApplied()
    {
        const QList<SoundSource> c{SoundSource{QStringLiteral("file:a440"), file(QStringLiteral("a440.wav")), {}}};
        const auto loud = playAndRecord(c, 1.0, file(QStringLiteral("loud.raw")), nullptr);
        const auto soft = playAndRecord(c, 0.25, file(QStringLiteral("soft.raw")), nullptr);
        // The tone's peak is 0.3 × 32000 / 32768, about 0.29, so 0.1 leaves ample room.
        QVERIFY(loud.maxAmplitude > 0.1);
        // Without this floor, a silent soft recording would pass the comparison below.
        QVERIFY(soft.maxAmplitude > 0.005);
        // A linear quarter volume would give about 0.07 against 0.29. Asking only for less than
        // half allows for measuring error and a different volume curve.
        QVERIFY2(soft.maxAmplitude < loud.maxAmplitude * 0.5,
                 qPrintable(QStringLiteral("%1 vs %2").arg(soft.maxAmplitude).arg(loud.maxAmplitude)));
    }

    void fallsBackToTheNextCandidate()
    {
        QString played;
        const auto s = playAndRecord(
            {SoundSource{QStringLiteral("file:gone.wav"), file(QStringLiteral("gone.wav")), {}},
             SoundSource{QStringLiteral("file:x.wav"), file(QStringLiteral("x.wav")), {}},
             SoundSource{QStringLiteral("tone:fallback"), QString(), sineWav(660, 0.3)}},
            1.0, file(QStringLiteral("fallback.raw")), &played);
        // playAndRecordOnce reports the first started signal, so this also shows that neither the
        // missing file nor the text file was announced as started.
        QCOMPARE(played, QStringLiteral("tone:fallback"));
        QVERIFY(s.maxAmplitude > 0.1);
    }

    void nothingPlayableFails()
    {
        QtAudioPlayer player;
        QSignalSpy failed(&player, &QtAudioPlayer::failed);
        player.play({SoundSource{QStringLiteral("file:x.wav"), file(QStringLiteral("x.wav")), {}}}, 1.0);
        // Polls while events run, since the failure may be reported only after play() has
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(!failed.isEmpty(), 10000);
        QCOMPARE(player.currentId(), QString());
    }

    void aNewSoundCutsTheOldOneShort()
    {
        QtAudioPlayer player;
        QSignalSpy finished(&player, &QtAudioPlayer::finished);
        QSignalSpy started(&player, &QtAudioPlayer::started);
        player.play({SoundSource{QStringLiteral("tone:long"), QString(), sineWav(440, 3.0)}}, 1.0);
        // The long tone must really be under way, otherwise the second play() would replace a
        // sound that had not begun.
        QTRY_VERIFY_WITH_TIMEOUT(!started.isEmpty(), 5000);
        player.play({SoundSource{QStringLiteral("tone:short"), QString(), sineWav(880, 0.2)}}, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 5000);
        QCOMPARE(finished.first().first().toString(), QStringLiteral("tone:short"));
        QTest::qWait(200);
        // The replaced tone must not report an end of its own; the 200 ms before this give a late
        // signal time to show up.
        QCOMPARE(finished.size(), 1);
    }

    void canPlay_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("playable");
        QTest::newRow("real wav") << QStringLiteral("a440.wav") << true;
        QTest::newRow("aiff") << QStringLiteral("a440.aiff") << true;
        QTest::newRow("text named x.wav") << QStringLiteral("x.wav") << false;
        QTest::newRow("missing") << QStringLiteral("gone.wav") << false;
        // An empty name makes file() return the temporary folder itself with a trailing slash.
        QTest::newRow("folder") << QString() << false;
        QTest::newRow("theme sound")
            << QStringLiteral("/usr/share/sounds/freedesktop/stereo/complete.oga") << true;
    }
    void canPlay()
    {
        QFETCH(QString, path);
        QFETCH(bool, playable);
        const QString full = path.startsWith(QLatin1Char('/')) ? path : file(path);
        // Only the absolute path depends on what the machine has installed. The relative "missing"
        // row must still reach canPlay, so absence alone is no reason to skip.
        if (path.startsWith(QLatin1Char('/')) && !QFile::exists(full))
            QSKIP("sound-theme-freedesktop is not installed");
        QtAudioPlayer player;
        QCOMPARE(player.canPlay(full), playable);
    }
};

QTEST_MAIN(TestAudio)
#include "tst_audio.moc"
