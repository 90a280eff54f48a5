// Snooze deadlines and texts at fixed instants, in explicit time zones. Instants were worked out
// independently with `TZ=<zone> date -d '<local time>' +%s`.
#include "alerts/Snooze.h"

#include <QTest>

class TestSnooze : public QObject {
    Q_OBJECT

private slots:
    void nextMorning_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("until");
        QTest::newRow("Rome 07:59 → today") << QByteArray("Europe/Rome") << 1799737140.0 << 1799737200.0;
        // The time is a double with fractions of a second: half a second before eight still
        // belongs to the same morning.
        QTest::newRow("Rome 07:59:59.5 → today") << QByteArray("Europe/Rome") << 1799737199.5 << 1799737200.0;
        // At eight exactly the answer is the next day, 86400 seconds on, so the deadline is always
        // later than the moment of asking in these rows.
        QTest::newRow("Rome 08:00 → tomorrow") << QByteArray("Europe/Rome") << 1799737200.0 << 1799823600.0;
        QTest::newRow("Rome 23:30 → tomorrow") << QByteArray("Europe/Rome") << 1799793000.0 << 1799823600.0;
        // Clocks go forward at 02:00 that night: six hours of real time to 08:00.
        QTest::newRow("New York, spring forward") << QByteArray("America/New_York") << 1805004000.0
                                                  << 1805025600.0;
        QTest::newRow("Tokyo 07:00 → today") << QByteArray("Asia/Tokyo") << 1800050400.0 << 1800054000.0;
        // The same instant is 23:00 of the previous day in London: its morning is an hour later.
        QTest::newRow("Tokyo 08:00 → tomorrow") << QByteArray("Asia/Tokyo") << 1800054000.0
                                                << 1800054000.0 + 86400;
        // From 23:00 to 08:00 is nine hours, against 24 for the same instant in Tokyo.
        QTest::newRow("London at Tokyo's 08:00") << QByteArray("Europe/London") << 1800054000.0
                                                 << 1800054000.0 + 9 * 3600;
    }
    void nextMorning()
    {
        QFETCH(QByteArray, zone);
        QFETCH(double, now);
        QFETCH(double, until);
        const QTimeZone tz(zone);
        // An unknown zone name gives an invalid QTimeZone. Checking it here shows a missing zone
        // as such and not as a wrong deadline.
        QVERIFY(tz.isValid());
        // In the New York row, 01:00 to 08:00 is 25200 seconds on the clock but only 21600 in real
        // time, so adding clock hours would be an hour off. QCOMPARE on doubles allows about 0.002
        // seconds at this size.
        QCOMPARE(Snooze::nextMorning(now, tz), until);
    }

    // No row sets a locale, so the Italian weekday names have to come from Snooze::text itself.
    void text_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("until");
        QTest::addColumn<QString>("text");
        const double tue10 = 1799744400; // Tuesday 2027-01-12 10:00 in Rome
        // The deadline is 16200 seconds, or four and a half hours, after 10:00. On the same day
        // the time stands without a weekday.
        QTest::newRow("later today") << QByteArray("Europe/Rome") << tue10 << 1799760600.0
                                     << QStringLiteral("Silenziati fino alle 14:30");
        QTest::newRow("tomorrow morning") << QByteArray("Europe/Rome") << tue10 << 1799823600.0
                                          << QStringLiteral("Silenziati fino alle mercoledì 08:00");
        QTest::newRow("Sunday") << QByteArray("Europe/Rome") << tue10 << 1800173700.0
                                << QStringLiteral("Silenziati fino alle domenica 09:15");
        // 00:30 in Rome is tomorrow; in London the same instant is 23:30 today.
        QTest::newRow("past midnight in Rome") << QByteArray("Europe/Rome") << 1799793000.0 << 1799796600.0
                                               << QStringLiteral("Silenziati fino alle mercoledì 00:30");
        // The weekday depends on the calendar date in the given zone, not on the distance. The
        // deadline is one hour away in both rows, but only in Rome does it cross midnight.
        QTest::newRow("same instants in London") << QByteArray("Europe/London") << 1799793000.0
                                                 << 1799796600.0 << QStringLiteral("Silenziati fino alle 23:30");
        // A deadline equal to the present has already ended; text needs one that is strictly
        // later.
        QTest::newRow("ended") << QByteArray("Europe/Rome") << tue10 << tue10 << QString();
        QTest::newRow("long ago") << QByteArray("Europe/Rome") << tue10 << 1000.0 << QString();
        QTest::newRow("never snoozed") << QByteArray("Europe/Rome") << tue10 << 0.0 << QString();
        // 1e300 seconds does not fit a 64-bit count of milliseconds, so the expected answer is no
        // text rather than a nonsensical date.
        QTest::newRow("beyond any date") << QByteArray("Europe/Rome") << tue10 << 1e300 << QString();
    }
    void text()
    {
        QFETCH(QByteArray, zone);
        QFETCH(double, now);
        QFETCH(double, until);
        QFETCH(QString, text);
        // The deadline comes first here, while nextMorning takes the present first. Both are
        // doubles, so the compiler would not notice a swap.
        const std::optional<QString> got = Snooze::text(until, now, QTimeZone(zone));
        QCOMPARE(got.value_or(QString()), text);
        // value_or turns a missing text into an empty one, so this second check is what tells "no
        // value" from an empty string.
        QCOMPARE(got.has_value(), !text.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSnooze)
#include "tst_snooze.moc"
