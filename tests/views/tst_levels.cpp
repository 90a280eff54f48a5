#include "model/Row.h"
#include "views/Bar.h"
#include "views/Levels.h"

#include <QTest>

class LevelsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void levelColorThresholdsAreInclusive_data();
    void levelColorThresholdsAreInclusive();
    void dotColorFirstMatchWins_data();
    void dotColorFirstMatchWins();
    void barFillIsClamped_data();
    void barFillIsClamped();
};

Q_DECLARE_METATYPE(DynColor)

void LevelsTest::levelColorThresholdsAreInclusive_data()
{
    QTest::addColumn<qint64>("pct");
    QTest::addColumn<DynColor>("expected");
    const DynColor muted = dyn({1, 1, 1, 0.88}, {0, 0, 0, 0.88});
    QTest::newRow("-5") << qint64(-5) << muted;
    QTest::newRow("39") << qint64(39) << muted;
    QTest::newRow("40") << qint64(40) << StateColors::yellow;
    QTest::newRow("69") << qint64(69) << StateColors::yellow;
    QTest::newRow("70") << qint64(70) << StateColors::orange;
    QTest::newRow("89") << qint64(89) << StateColors::orange;
    QTest::newRow("90") << qint64(90) << StateColors::red;
    QTest::newRow("250") << qint64(250) << StateColors::red;
}

void LevelsTest::levelColorThresholdsAreInclusive()
{
    QFETCH(qint64, pct);
    QFETCH(DynColor, expected);
    const DynColor got = levelColor(pct);
    QVERIFY(got.dark == expected.dark);
    QVERIFY(got.light == expected.light);
}

void LevelsTest::dotColorFirstMatchWins_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("askKind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("confirm") << "needs_you" << "confirm" << "orange";
    QTest::newRow("write") << "needs_you" << "write" << "amber";
    QTest::newRow("working") << "working" << "" << "teal";
    QTest::newRow("waiting") << "waiting" << "" << "teal";
    QTest::newRow("done") << "done" << "" << "gray";
    QTest::newRow("unknown word") << "sleeping" << "" << "gray";
}

void LevelsTest::dotColorFirstMatchWins()
{
    QFETCH(QString, state);
    QFETCH(QString, askKind);
    QFETCH(QString, expected);
    Row row;
    row.state = state;
    row.askKind = askKind;
    const DynColor got = dotColor(row);
    const QMap<QString, DynColor> named{{"orange", StateColors::orange},
                                        {"amber", StateColors::amber},
                                        {"teal", StateColors::teal}};
    if (expected == QLatin1String("gray")) {
        // A neutral grey at 60 %, in both looks.
        for (const Rgba &c : {got.dark, got.light}) {
            QCOMPARE(c.a, 0.6);
            QVERIFY(qAbs(c.r - c.g) < 0.01 && qAbs(c.b - c.g) < 0.03);
        }
    } else {
        QVERIFY(got.dark == named[expected].dark);
        QVERIFY(got.light == named[expected].light);
    }
}

void LevelsTest::barFillIsClamped_data()
{
    QTest::addColumn<qint64>("pct");
    QTest::addColumn<double>("fill");
    QTest::newRow("negative: track only") << qint64(-20) << 0.0;
    QTest::newRow("zero: track only") << qint64(0) << 0.0;
    QTest::newRow("half") << qint64(50) << 19.0;
    QTest::newRow("full") << qint64(100) << 38.0;
    QTest::newRow("over: full width") << qint64(140) << 38.0;
}

void LevelsTest::barFillIsClamped()
{
    QFETCH(qint64, pct);
    QFETCH(double, fill);
    QCOMPARE(Bar::fillWidth(pct, 38), fill);
}

QTEST_MAIN(LevelsTest)
#include "tst_levels.moc"
