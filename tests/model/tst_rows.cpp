/*
 * Checks how a chat row is ranked, labelled and compared, how its model name is shortened, and how
 * the time to a limit's reset is worded. Nothing here needs a server or an event loop: each test
 * fills a plain value, calls it and compares the result with a table row. The tables concentrate
 * on the edges, where a unit, a cut or a number range changes.
 */
#include "model/Row.h"

#include <QTest>

class RowsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rankAndLabel_data();
    void rankAndLabel();
    void modelShort_data();
    void modelShort();
    void reset_data();
    void reset();
    void equalityCoversManual();
};

void RowsTest::rankAndLabel_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("askKind");
    QTest::addColumn<int>("rank");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("needs");
    QTest::addColumn<bool>("busy");
    // For a chat that needs the user, the kind of ask decides the rank: confirm is 0 and write is
    // 1, both ahead of working chats at 2.
    QTest::newRow("confirm") << "needs_you" << "confirm" << 0 << "Da confermare" << true << false;
    QTest::newRow("write") << "needs_you" << "write" << 1 << "Da scrivere" << true << false;
    QTest::newRow("working") << "working" << "" << 2 << "Al lavoro" << false << true;
    QTest::newRow("waiting") << "waiting" << "" << 2 << "Al lavoro" << false << true;
    QTest::newRow("done") << "done" << "" << 3 << "Conclusa" << false << false;
    // A state the code does not know is treated like a finished chat, neither needing the user nor
    // busy.
    QTest::newRow("unknown word") << "thinking" << "" << 3 << "Conclusa" << false << false;
    QTest::newRow("case matters") << "Working" << "" << 3 << "Conclusa" << false << false;
}

void RowsTest::rankAndLabel()
{
    QFETCH(QString, state);
    QFETCH(QString, askKind);
    Row row;
    row.state = state;
    row.askKind = askKind;
    QTEST(row.rank(), "rank");
    QTEST(row.label(), "label");
    QTEST(row.needs(), "needs");
    QTEST(row.busy(), "busy");
}

void RowsTest::modelShort_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sonnet") << "Sonnet 4.5" << "Son 4.5";
    QTest::newRow("opus") << "Opus 4.1" << "Opus 4.1";
    // Outer spaces go and inner runs shrink to one, before the first word is shortened to "Hai".
    QTest::newRow("spaces") << "  Haiku   3.5 " << "Hai 3.5";
    QTest::newRow("fable") << "Fable 1" << "Fab 1";
    // Only the first word is shortened, an unknown one to four characters; the words after it stay
    // whole.
    QTest::newRow("unknown word cut") << "Claude Opus 4" << "Clau Opus 4";
    QTest::newRow("short unknown stays") << "Gpt 5" << "Gpt 5";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("non-ascii cut by characters") << QStringLiteral("Ünïcødé x") << QStringLiteral("Ünïc x");
    // Characters outside the Basic Multilingual Plane are two UTF-16 units each.
    QTest::newRow("emoji cut by characters")
        << QStringLiteral("\U0001F916\U0001F916\U0001F916\U0001F916\U0001F916 4") << QStringLiteral("\U0001F916\U0001F916\U0001F916\U0001F916 4");
    // The emoji is the fourth character but fills UTF-16 units four and five, so a cut after four
    // units would leave half of it.
    QTest::newRow("emoji after three letters") << QStringLiteral("abc\U0001F600d 1") << QStringLiteral("abc\U0001F600 1");
}

void RowsTest::modelShort()
{
    QFETCH(QString, model);
    Row row;
    row.model = model;
    QTEST(row.modelShort(), "expected");
}

void RowsTest::reset_data()
{
    QTest::addColumn<double>("resetsAt");
    QTest::addColumn<QString>("expected");
    // The same moment is passed to reset() in the test below; the two must change together, as the
    // offsets count from it.
    const double now = 1'781'290'000;
    QTest::newRow("not given") << 0.0 << "reset in corso";
    QTest::newRow("past") << now - 3600 << "reset in corso";
    QTest::newRow("29 s") << now + 29 << "reset in corso";
    // 30 s is 0.5 min and counts as 1, while 29 s still counts as none.
    QTest::newRow("30 s") << now + 30 << "1 min";
    QTest::newRow("45 min") << now + 45 * 60 << "45 min";
    QTest::newRow("60 min") << now + 3600 << "1 h 0 min";
    QTest::newRow("2 h 5 min") << now + 125 * 60 << "2 h 5 min";
    QTest::newRow("1439 min") << now + 1439 * 60 << "23 h 59 min";
    // From 1440 minutes the wording moves to days and hours, and minutes are no longer shown.
    QTest::newRow("1440 min") << now + 1440 * 60 << "1 g 0 h";
    // The 59 minutes are dropped, not rounded up to a sixth hour.
    QTest::newRow("2 g 5 h 59 min") << now + (2 * 1440 + 5 * 60 + 59) * 60 << "2 g 5 h";
    // Any minute count that fits a signed 64-bit integer is worded, however far off.
    QTest::newRow("far beyond any real reset") << now + 1e15 * 60 << "694444444444 g 10 h";
    // 9.2e18 minutes are 6388888888888888 days with 1280 minutes over, which is 21 full hours.
    QTest::newRow("last whole minutes under 2^63") << now + 9.2e18 * 60 << "6388888888888888 g 21 h";
    // One step past the largest signed 64-bit value. Converting such a double to an integer is
    // undefined in C++, so the range has to be tested first.
    QTest::newRow("2^63 minutes") << now + 9223372036854775808.0 * 60 << "reset in corso";
    QTest::newRow("absurdly far") << 1e300 << "reset in corso";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "reset in corso";
    // Every ordering comparison with NaN is false, so the range test must be written so that NaN
    // ends up outside.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "reset in corso";
    QTest::newRow("far negative") << -1e300 << "reset in corso";
}

void RowsTest::reset()
{
    QFETCH(double, resetsAt);
    const Limit limit{QStringLiteral("Settimana"), 10, resetsAt};
    QTEST(limit.reset(1'781'290'000), "expected");
}

void RowsTest::equalityCoversManual()
{
    Row a;
    a.id = QStringLiteral("x");
    Row b = a;
    QCOMPARE(a, b);
    // An empty string that is present differs from no value at all, and equality must see that.
    b.manual = QString();
    QVERIFY(a != b);
    // Makes the rows equal again, so that only ctxPct can cause the next difference.
    b.manual.reset();
    b.ctxPct = 1;
    QVERIFY(a != b);
}

QTEST_APPLESS_MAIN(RowsTest)
#include "tst_rows.moc"
