/*
 * Checks tone synthesis and its WAV encoding, from the catalogue of notes down to single samples.
 * The layout, silence and cache cases take a finished file from wav() and read it back through
 * small helpers, which assume a 44-byte header followed by 16-bit little-endian mono samples. The
 * overlap and clamping cases call render() and encodeWav() directly, so that mixing is seen as
 * floats and scaling on its own. The tests keep no state, but wav() remembers what it made, and
 * that memory is shared within a run.
 */
#include "alerts/Tones.h"

#include <QTest>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace {

// Sample k starts at byte 44 + 2k, so sample 3 is at byte 50. k must lie below sampleCount(), as
// nothing here checks it.
qint16 sampleAt(const QByteArray &wav, qsizetype k)
{
    return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * k);
}

qsizetype sampleCount(const QByteArray &wav) { return (wav.size() - 44) / 2; }

quint32 u32(const QByteArray &wav, int at) { return qFromLittleEndian<quint32>(wav.constData() + at); }
quint16 u16(const QByteArray &wav, int at) { return qFromLittleEndian<quint16>(wav.constData() + at); }

} // namespace

class TestTones : public QObject
{
    Q_OBJECT

private slots:
    void catalogue();
    void layout_data();
    void layout();
    void headerBytes();
    void silentStretches_data();
    void silentStretches();
    void noteLengthsAndOverlap();
    void clamping_data();
    void clamping();
    void emptyTone();
    void cacheAndFallback();
};

void TestTones::catalogue()
{
    // Joining id and name lets a single compare pin the ids, the names and their order.
    QStringList rows;
    for (const Tones::Entry &e : Tones::all())
        rows.append(e.id + QLatin1Char('=') + e.name);
    QCOMPARE(rows, QStringList({"tone:chime=Campanello", "tone:alert=Allerta", "tone:soft=Morbido",
                                "tone:triple=Tre note", "tone:low=Grave"}));
}

void TestTones::layout_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("bytes");
    // Bytes are the header plus two per sample: 44 + 2 * 16317 = 32678. The lengths include the
    // final 50 ms of silence, 2205 samples, so the chime's last note ends before 16317 - 2205 =
    // 14112.
    QTest::newRow("chime") << "tone:chime" << 16317 << 32678;
    QTest::newRow("alert") << "tone:alert" << 25137 << 50318;
    QTest::newRow("soft") << "tone:soft" << 28224 << 56492;
    QTest::newRow("triple") << "tone:triple" << 25137 << 50318;
    QTest::newRow("low") << "tone:low" << 24255 << 48554;
}

void TestTones::layout()
{
    QFETCH(QString, id);
    QFETCH(int, samples);
    QFETCH(int, bytes);
    const QByteArray wav = Tones::wav(id);
    // A failed compare leaves the test at once, so this one also keeps the reads below inside the
    // data.
    QCOMPARE(wav.size(), bytes);
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    // The RIFF size leaves out the first 8 bytes, its tag and itself, hence 44 - 8 = 36 plus the
    // samples.
    QCOMPARE(u32(wav, 4), quint32(36 + 2 * samples));
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(u32(wav, 16), 16u);
    QCOMPARE(u16(wav, 20), quint16(1));
    QCOMPARE(u16(wav, 22), quint16(1));
    QCOMPARE(u32(wav, 24), 44100u);
    QCOMPARE(u32(wav, 28), 88200u);
    QCOMPARE(u16(wav, 32), quint16(2));
    QCOMPARE(u16(wav, 34), quint16(16));
    QCOMPARE(wav.mid(36, 4), QByteArray("data"));
    QCOMPARE(u32(wav, 40), quint32(2 * samples));

    // The attack starts from silence; nothing exceeds the chosen full scale; it is audible.
    QCOMPARE(sampleAt(wav, 0), qint16(0));
    int peak = 0;
    for (qsizetype k = 0; k < samples; ++k)
        peak = std::max(peak, std::abs(int(sampleAt(wav, k))));
    QVERIFY2(peak <= 32000, qPrintable(QString::number(peak)));
    // The shortest notes decay noticeably during their 15 ms attack, so even they peak near 0.2.
    QVERIFY2(peak > 6000, qPrintable(QString::number(peak)));
}

void TestTones::headerBytes()
{
    // Comparing the raw bytes as hex pins byte order and field positions without the helpers used
    // in layout().
    QCOMPARE(Tones::wav(QStringLiteral("tone:chime")).left(44).toHex(),
             QByteArray("524946469e7f000057415645666d7420100000000100010044ac00008858010002001000"
                        "646174617a7f0000"));
}

void TestTones::silentStretches_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("from"); // first silent sample
    QTest::addColumn<int>("to");   // last silent sample
    // Note 2 starts at 7497, but its own first sample is zero as well; the stretch holds only the
    // samples that no note covers.
    QTest::newRow("chime between its notes") << "tone:chime" << 6615 << 7496;
    QTest::newRow("chime tail") << "tone:chime" << 14112 << 16316;
    QTest::newRow("alert after note 1") << "tone:alert" << 4410 << 5291;
    QTest::newRow("alert after note 2") << "tone:alert" << 9702 << 10583;
    QTest::newRow("alert after note 3") << "tone:alert" << 14994 << 15875;
    QTest::newRow("alert tail") << "tone:alert" << 22932 << 25136;
    QTest::newRow("soft tail") << "tone:soft" << 26019 << 28223;
    QTest::newRow("triple tail") << "tone:triple" << 22932 << 25136;
    QTest::newRow("low tail") << "tone:low" << 22050 << 24254;
}

void TestTones::silentStretches()
{
    QFETCH(QString, id);
    QFETCH(int, from);
    QFETCH(int, to);
    const QByteArray wav = Tones::wav(id);
    for (int k = from; k <= to; ++k)
        QVERIFY2(sampleAt(wav, k) == 0, qPrintable(QStringLiteral("sample %1").arg(k)));
    // The note before the stretch sounds up to its last sample: it stops, it does not fade out
    // early.
    bool sounding = false;
    // A wave may cross zero on its very last sample, so one sounding sample among the last 20 is
    // enough.
    for (int k = from - 20; k < from; ++k)
        sounding = sounding || sampleAt(wav, k) != 0;
    QVERIFY(sounding);
    if (to + 1 < sampleCount(wav)) {
        // Only a later note may follow a gap, and it starts from silence too.
        QCOMPARE(sampleAt(wav, to + 1), qint16(0));
        // The attack begins so low that its first step may truncate to 0 in 16 bits, hence the
        // choice of two samples.
        QVERIFY(sampleAt(wav, to + 2) != 0 || sampleAt(wav, to + 3) != 0);
    }
}

void TestTones::noteLengthsAndOverlap()
{
    // The soft tone's two notes, each alone and then together.
    const QList<Tones::Note> notes = Tones::notes(QStringLiteral("tone:soft"));
    QCOMPARE(notes.size(), 2);
    // A note rendered alone keeps its place in time, so the second is as long as the pair. The
    // first may give a shorter buffer, which the sum below pads with zeros.
    const std::vector<float> first = Tones::render({notes[0]});
    const std::vector<float> second = Tones::render({notes[1]});
    const std::vector<float> both = Tones::render(notes);
    QCOMPARE(both.size(), std::size_t(28224));
    QCOMPARE(second.size(), both.size());

    // First note: samples 0 … 15433; second: 6174 … 26018 (6174 + 19845 − 1).
    QVERIFY(first[15433] != 0.0f);
    // QCOMPARE on floats allows a relative error, but against zero only an exact zero passes.
    for (std::size_t k = 15434; k < first.size(); ++k)
        QCOMPARE(first[k], 0.0f);
    // This includes 6174, where the note begins: its attack starts from zero.
    for (std::size_t k = 0; k < 6175; ++k)
        QCOMPARE(second[k], 0.0f);
    QVERIFY(second[6175] != 0.0f);
    QVERIFY(second[26018] != 0.0f);
    QCOMPARE(second[26019], 0.0f);

    // Where they overlap they add, sample for sample.
    for (std::size_t k = 0; k < both.size(); ++k) {
        const float a = k < first.size() ? first[k] : 0.0f;
        QCOMPARE(both[k], a + second[k]);
    }
}

void TestTones::clamping_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("sample");
    QTest::newRow("over full scale") << 1.5f << 32000;
    QTest::newRow("under full scale") << -2.0f << -32000;
    QTest::newRow("exactly 1") << 1.0f << 32000;
    QTest::newRow("exactly -1") << -1.0f << -32000;
    QTest::newRow("half") << 0.5f << 16000;
    // 0.99999 * 32000 is 31999.68, and the fraction is cut off, not rounded. The negative row
    // would give -32000 if it were rounded down.
    QTest::newRow("truncates down") << 0.99999f << 31999;
    QTest::newRow("truncates toward zero") << -0.99999f << -31999;
    QTest::newRow("tiny negative is zero") << -0.00001f << 0;
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 32000;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0;
}

void TestTones::clamping()
{
    QFETCH(float, value);
    QFETCH(int, sample);
    // The value sits between two zeros to show that clamping one sample leaves its neighbours
    // alone.
    const QByteArray wav = Tones::encodeWav({0.0f, value, 0.0f});
    QCOMPARE(wav.size(), 44 + 6);
    QCOMPARE(int(sampleAt(wav, 1)), sample);
    QCOMPARE(sampleAt(wav, 0), qint16(0));
    QCOMPARE(sampleAt(wav, 2), qint16(0));
}

void TestTones::emptyTone()
{
    // No notes still gives the 50 ms tail of silence in a well-formed file.
    const std::vector<float> silence = Tones::render({});
    QCOMPARE(silence.size(), std::size_t(2205));
    // The tail comes from render(), not from encodeWav(), so an empty list gives the bare header
    // with a data size of 0.
    const QByteArray wav = Tones::encodeWav({});
    QCOMPARE(wav.size(), 44);
    QCOMPARE(u32(wav, 4), 36u);
    QCOMPARE(u32(wav, 40), 0u);
}

void TestTones::cacheAndFallback()
{
    const QByteArray once = Tones::wav(QStringLiteral("tone:triple"));
    const QByteArray twice = Tones::wav(QStringLiteral("tone:triple"));
    QCOMPARE(twice, once);
    // once is still alive, so its buffer cannot have been freed and reused: equal addresses mean
    // shared data.
    QCOMPARE(twice.constData(), once.constData()); // served from memory, not synthesised again

    const QByteArray chime = Tones::wav(QStringLiteral("tone:chime"));
    // Ids are matched whole and with case; an unknown or null one gives the chime, not silence.
    for (const QString &id : {QStringLiteral("tone:whatever"), QStringLiteral("tone:"),
                              QStringLiteral("Tone:chime"), QStringLiteral("system:Glass"),
                              QString()}) {
        QCOMPARE(Tones::wav(id), chime);
        QCOMPARE(Tones::notes(id).size(), 2);
        QCOMPARE(Tones::notes(id).first().frequency, 660.0);
    }
    // A wav() that answered everything with the chime would pass the checks above, but not this
    // one.
    QVERIFY(Tones::wav(QStringLiteral("tone:low")) != chime);
}

QTEST_APPLESS_MAIN(TestTones)
#include "tst_tones.moc"
