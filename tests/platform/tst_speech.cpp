// Real speech: speech-dispatcher speaks into a private PulseAudio null sink, recorded with parec.
#include "PulseNullSink.h"
#include "platform/linux/sound/QtSpeechSynthesizer.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QTextToSpeech>

#include <csignal>

// The sink is started once for all tests and must be up before the first synthesizer speaks, since
// the recordings are taken from it.
class TestSpeech : public QObject {
    Q_OBJECT

    PulseNullSink pulse;

    // speech-dispatcher starts itself for the first client and leaves its pid in the runtime
    // folder; we end exactly that process.
    void endSpeechDispatcher()
    {
        QFile pid(pulse.runtimeDir() + QStringLiteral("/speech-dispatcher/pid/speech-dispatcher.pid"));
        if (!pid.open(QIODevice::ReadOnly))
            return;
        // Text that is no number becomes 0. Only ids above 1 are signalled, because kill() with 0
        // or a negative id reaches whole process groups and 1 is the init process.
        const qint64 id = pid.readAll().trimmed().toLongLong();
        if (id > 1)
            ::kill(pid_t(id), SIGTERM);
    }

    // Records one phrase from before it starts until after it ends, and measures the raw file. A
    // recording that cannot start gives a default Stat, so the caller's checks on amplitude decide
    // the test.
    PulseNullSink::Stat sayAndRecord(QtSpeechSynthesizer &s, const QString &text, double volume,
                                     const QString &raw)
    {
        if (!pulse.startRecording(raw))
            return {};
        QTextToSpeech *tts = s.textToSpeech();
        s.say(text, volume, QString(), QLocale(QLocale::Italian, QLocale::Italy));
        // The engine may start some time after say() returns, so this waits for Speaking first, up
        // to 5 seconds in steps of 20 ms. Without it the next loop could see the idle state and
        // end the recording at once. qWait keeps the event loop running, which lets the state
        // change.
        for (int waited = 0; tts->state() != QTextToSpeech::Speaking && waited < 5000; waited += 20)
            QTest::qWait(20);
        for (int waited = 0; tts->state() == QTextToSpeech::Speaking && waited < 15000; waited += 50)
            QTest::qWait(50);
        // Sound can still be on its way to the recorder when the state changes.
        QTest::qWait(300);
        pulse.stopRecording();
        QString report;
        const auto st = PulseNullSink::measure(raw, &report);
        qInfo().noquote() << "speech at volume" << volume << "\n" << report.trimmed();
        return st;
    }

private slots:
    void initTestCase()
    {
        QString why;
        QVERIFY2(pulse.start(&why), qPrintable(why));
    }
    void cleanupTestCase()
    {
        // The pid file lies in the sink's runtime folder, so it is read before the sink stops.
        endSpeechDispatcher();
        pulse.stop();
    }

    void listsVoicesWithTheirLanguage()
    {
        QtSpeechSynthesizer s;
        if (!s.ready())
            QSKIP("no speech engine");
        const QList<SpeechVoice> voices = s.voices();
        qInfo() << "engine" << s.engine() << "voices" << voices.size();
        QVERIFY(!voices.isEmpty());
        QSet<QString> ids;
        bool italian = false;
        for (const SpeechVoice &v : voices) {
            QVERIFY(!ids.contains(v.id));
            ids.insert(v.id);
            QVERIFY(!v.language.isEmpty());
            QVERIFY(!v.language.contains(QLatin1Char('_')));
            // The id is built from language and name, as in "it-IT/Name", and must be unique in
            // the list.
            QCOMPARE(v.id, v.language + QLatin1Char('/') + v.name);
            italian = italian || v.language.startsWith(QStringLiteral("it"));
        }
        QVERIFY(italian);
    }

    void speaksAudibly()
    {
        QtSpeechSynthesizer s;
        if (!s.ready())
            QSKIP("no speech engine");
        QTemporaryDir dir;
        const auto loud = sayAndRecord(s, QStringLiteral("Permesso da dare: Fix parser"), 1.0,
                                       dir.filePath(QStringLiteral("loud.raw")));
        QVERIFY2(loud.maxAmplitude > 0.05, "the phrase was not heard");
        const auto soft = sayAndRecord(s, QStringLiteral("Permesso da dare: Fix parser"), 0.2,
                                       dir.filePath(QStringLiteral("soft.raw")));
        QVERIFY(soft.maxAmplitude > 0);
        // The phrase is the same both times, so the average level can be compared directly.
        QVERIFY2(soft.rmsAmplitude < loud.rmsAmplitude,
                 qPrintable(QStringLiteral("%1 vs %2").arg(soft.rmsAmplitude).arg(loud.rmsAmplitude)));
    }

    void stopCutsThePhraseShort()
    {
        QtSpeechSynthesizer s;
        if (!s.ready())
            QSKIP("no speech engine");
        QTextToSpeech *tts = s.textToSpeech();
        s.say(QStringLiteral("Una frase lunga, che continua a lungo, e poi ancora, e ancora, senza fine."),
              1.0, QString(), QLocale(QLocale::Italian));
        // Speaking must be seen before stop(), or the Ready below could be the idle state from
        // before the phrase.
        QTRY_COMPARE_WITH_TIMEOUT(tts->state(), QTextToSpeech::Speaking, 5000);
        s.stop();
        QTRY_COMPARE_WITH_TIMEOUT(tts->state(), QTextToSpeech::Ready, 3000);
    }
};

QTEST_MAIN(TestSpeech)
#include "tst_speech.moc"
