/*
 * Exercises the publisher that puts a compact JSON snapshot of chats and limits into a key-value
 * store and logs each publication. Each call to publish() is given its time, so minutes of polling
 * are played through without waiting. Tests work on a fixture with an in-memory store, a granted
 * entitlement, an INI file and a temporary home, then read back the recorded writes, syncs and log
 * text. Covered are the snapshot's shape, the limit of twelve chats, the intervals between
 * publications, the user's switch, missing entitlements and the log.
 */
#include "cloud/CloudPublisher.h"
#include "platform/fake/FakeEntitlements.h"
#include "platform/fake/MemoryKeyValueStore.h"
#include "platform/linux/NoEntitlements.h"
#include "platform/linux/NoKeyValueStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <memory>

namespace {

// Everything but the state and the context share is derived from the id, so two calls with equal
// arguments give equal content, which the throttle steps depend on.
Row chat(const QString &id, const QString &state = QStringLiteral("working"), qint64 ctx = 10)
{
    Row r;
    r.id = id;
    r.title = QStringLiteral("Chat ") + id;
    r.project = QStringLiteral("proj-") + id;
    r.state = state;
    // Just a chat that needs the user has an ask kind; for the others it is an empty text.
    r.askKind = state == QLatin1String("needs_you") ? QStringLiteral("confirm") : QString();
    r.model = QStringLiteral("claude-opus-4");
    r.ctxPct = ctx;
    // Link and reason are filled in on purpose: were they left empty, a snapshot that wrongly
    // carried them would be harder to notice.
    r.link = QStringLiteral("not published");
    r.reason = QStringLiteral("not published either");
    return r;
}

Rows chats(int count)
{
    Rows rows;
    // The ids are the positions 0, 1, 2 and so on, which lets firstTwelveRows() tell which rows
    // were kept and in what order.
    for (int i = 0; i < count; ++i)
        rows.append(chat(QString::number(i)));
    return rows;
}

Limits someLimits()
{
    // The half second in the first reset time shows whether fractions survive the JSON.
    return {Limit{QStringLiteral("Sessione 5 ore"), 42, 1773150000.5},
            Limit{QStringLiteral("Settimana"), 7, 1773600000}};
}

// 14:05:09 at UTC+1; all publication times are offsets from here.
QDateTime base()
{
    // A fixed offset is used and not the machine's zone, so the clock times expected in the log
    // are the same everywhere.
    return QDateTime(QDate(2026, 3, 10), QTime(14, 5, 9), QTimeZone(3600));
}

// A file that cannot be opened reads as empty, so tests that need the log to be absent ask
// QFile::exists() instead.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class CloudPublisherTest : public QObject {
    Q_OBJECT

    struct Fixture {
        // Members are destroyed in reverse order, so the publisher goes before the settings,
        // entitlements and store it was given, and the folder goes last.
        QTemporaryDir dir;
        MemoryKeyValueStore store;
        // Grants the one entitlement publishing asks for. A FakeEntitlements built without
        // arguments grants none.
        FakeEntitlements entitlements{{CloudPublisher::kEntitlement}};
        std::unique_ptr<QSettings> settings;
        std::unique_ptr<CloudPublisher> publisher;

        Fixture()
        {
            // The log's folder has to exist beforehand, because the publisher does not create it;
            // logFolderMissingStillPublishes() covers the case without it.
            QDir(dir.path()).mkpath(QStringLiteral("home/.claude/tavrin"));
            settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
            publisher = std::make_unique<CloudPublisher>(store, entitlements, *settings, home());
        }
        QString home() const { return dir.filePath(QStringLiteral("home")); }
        QString log() const { return readAll(publisher->logPath()); }
        QJsonObject lastSnapshot() const
        {
            // With nothing published yet this is an empty object, since the missing value does not
            // parse.
            return QJsonDocument::fromJson(store.values.value(CloudPublisher::kStoreKey)).object();
        }
    };

private slots:
    void snapshotJson()
    {
        Fixture f;
        Rows rows{chat(QStringLiteral("a"), QStringLiteral("needs_you"), 42), chat(QStringLiteral("b"))};
        f.publisher->publish(rows, someLimits(), base());

        QCOMPARE(f.store.writes.size(), 1);
        QCOMPARE(f.store.writes.first().key, QStringLiteral("snapshot"));
        // One publication means one write and one sync.
        QCOMPARE(f.store.syncs, 1);
        const QByteArray data = f.store.writes.first().value;
        // Compact: no blanks between tokens or lines.
        QVERIFY(!data.contains('\n'));
        // A quote, colon and blank in a row would mean indented output; none of the test's texts
        // contains that sequence.
        QVERIFY(!data.contains("\": "));

        const QJsonObject snapshot = QJsonDocument::fromJson(data).object();
        // QJsonObject gives its keys sorted, so this fixes which keys exist, not the order in
        // which they were written.
        QCOMPARE(snapshot.keys(), (QStringList{"at", "chats", "limits"}));
        // Seconds since the epoch in UTC: 14:05:09 at UTC+1 is 13:05:09 UTC, or 1773147909.
        QCOMPARE(snapshot.value("at").toDouble(), double(base().toSecsSinceEpoch()));
        const QJsonArray chatArray = snapshot.value("chats").toArray();
        QCOMPARE(chatArray.size(), 2);
        const QJsonObject first = chatArray.at(0).toObject();
        // The exact list also proves that link and reason stay out of the snapshot.
        QCOMPARE(first.keys(), (QStringList{"ask", "ctx", "id", "model", "project", "state", "title"}));
        QCOMPARE(first.value("id").toString(), QStringLiteral("a"));
        QCOMPARE(first.value("title").toString(), QStringLiteral("Chat a"));
        QCOMPARE(first.value("project").toString(), QStringLiteral("proj-a"));
        QCOMPARE(first.value("state").toString(), QStringLiteral("needs_you"));
        QCOMPARE(first.value("ask").toString(), QStringLiteral("confirm"));
        QCOMPARE(first.value("model").toString(), QStringLiteral("claude-opus-4"));
        QCOMPARE(first.value("ctx").toInteger(), 42);
        QCOMPARE(chatArray.at(1).toObject().value("ask").toString(), QString());

        const QJsonArray limitArray = snapshot.value("limits").toArray();
        QCOMPARE(limitArray.size(), 2);
        QCOMPARE(limitArray.at(0).toObject().keys(), (QStringList{"name", "pct", "resetsAt"}));
        QCOMPARE(limitArray.at(0).toObject().value("name").toString(), QStringLiteral("Sessione 5 ore"));
        QCOMPARE(limitArray.at(0).toObject().value("pct").toInteger(), 42);
        QCOMPARE(limitArray.at(0).toObject().value("resetsAt").toDouble(), 1773150000.5);
        QCOMPARE(limitArray.at(1).toObject().value("name").toString(), QStringLiteral("Settimana"));
    }

    void comparisonFormIsSortedAndIgnoresTime()
    {
        const Rows rows{chat(QStringLiteral("a"), QStringLiteral("needs_you"), 42)};
        const Limits limits{Limit{QStringLiteral("Settimana"), 7, 1773600000}};
        const QByteArray form = comparisonForm(snapshotChats(rows), snapshotLimits(limits));
        // Keys are in alphabetical order at each level and the publication time is absent, so
        // equal content gives equal bytes whenever it is built. Array elements keep the order
        // given, which is why swapped rows count as a change in throttle().
        QCOMPARE(form,
                 QByteArray(R"({"chats":[{"ask":"confirm","ctx":42,"id":"a","model":"claude-opus-4",)"
                            R"("project":"proj-a","state":"needs_you","title":"Chat a"}],)"
                            R"("limits":[{"name":"Settimana","pct":7,"resetsAt":1773600000}]})"));
        // Built again from equal values, the form is byte for byte the same.
        QCOMPARE(comparisonForm(snapshotChats(Rows{rows}), snapshotLimits(Limits{limits})), form);
    }

    void firstTwelveRows_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("published");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("twelve") << 12 << 12;
        // Rows past the twelfth are dropped.
        QTest::newRow("twenty") << 20 << 12;
    }
    void firstTwelveRows()
    {
        QFETCH(int, rows);
        QFETCH(int, published);
        Fixture f;
        f.publisher->publish(chats(rows), {}, base());

        const QJsonObject snapshot = f.lastSnapshot();
        const QJsonArray chatArray = snapshot.value("chats").toArray();
        QCOMPARE(chatArray.size(), published);
        // The first rows are kept in the order given: of twenty, ids 0 to 11.
        for (int i = 0; i < published; ++i)
            QCOMPARE(chatArray.at(i).toObject().value("id").toString(), QString::number(i));
        // No limits still means an (empty) array.
        QVERIFY(snapshot.value("limits").isArray());
        // The size alone would prove little, as toArray() on a missing value is empty too; the
        // check before it rules that out.
        QCOMPARE(snapshot.value("limits").toArray().size(), 0);

        const qsizetype size = f.store.writes.first().value.size();
        // The log counts the chats published, not those passed in, so twenty rows give 12 chat.
        // The size is that of the stored value in bytes.
        QCOMPARE(f.log(), QStringLiteral("14:05:09 pubblicato: %1 chat, %2 byte\n").arg(published).arg(size));
    }

    // Each step publishes one of the content variants at a number of seconds after base();
    // `expected` lists the steps' times at which something went out.
    void throttle_data()
    {
        QTest::addColumn<QList<double>>("times");
        // Indices into the content list in throttle(). This list and the times run in step, one
        // entry of each per call.
        QTest::addColumn<QList<int>>("variants");
        QTest::addColumn<QList<double>>("expected");

        QList<double> everyTwo;
        QList<int> sameVariant;
        for (double t = 0; t <= 700; t += 2) {
            everyTwo << t;
            sameVariant << 0;
        }
        // At 300 s the interval is reached but not exceeded, so the poll at 302 publishes. The
        // next interval starts there: 602 is exactly 300 s later and waits, 604 goes out.
        QTest::newRow("unchanged: at launch, then after more than 300 s")
            << everyTwo << sameVariant << QList<double>{0, 302, 604};
        QTest::newRow("unchanged at exactly 300 s waits")
            << QList<double>{0, 300, 300.5} << QList<int>{0, 0, 0} << QList<double>{0, 300.5};
        // The polls at 10, 12 and 14 s come too early for the change. It goes out at 16, and the
        // one at 18 finds nothing new.
        QTest::newRow("change after 10 s waits for the first poll past 15 s")
            << QList<double>{0, 10, 12, 14, 16, 18} << QList<int>{0, 1, 1, 1, 1, 1} << QList<double>{0, 16};
        QTest::newRow("change at exactly 15 s waits")
            << QList<double>{0, 15, 15.5} << QList<int>{0, 1, 1} << QList<double>{0, 15.5};
        // Content is compared with what was last published, not with the previous poll. At 16 s it
        // equals the snapshot from 0 again, so there is nothing to send.
        QTest::newRow("change undone before it went out")
            << QList<double>{0, 10, 16} << QList<int>{0, 1, 0} << QList<double>{0};
        // The change at 40 comes just 8 s after the publication at 32 and is held back. By 48 the
        // content has moved on, so variant 1 is not sent a second time and variant 0 goes out.
        QTest::newRow("every change past 15 s")
            << QList<double>{0, 16, 32, 40, 48} << QList<int>{0, 1, 2, 1, 0} << QList<double>{0, 16, 32, 48};
        QTest::newRow("row order counts as a change")
            << QList<double>{0, 20} << QList<int>{1, 3} << QList<double>{0, 20};
        QTest::newRow("limit change")
            << QList<double>{0, 20} << QList<int>{0, 4} << QList<double>{0, 20};
    }
    void throttle()
    {
        QFETCH(QList<double>, times);
        QFETCH(QList<int>, variants);
        QFETCH(QList<double>, expected);

        const Row a = chat(QStringLiteral("a"));
        const Row b = chat(QStringLiteral("b"), QStringLiteral("needs_you"));
        // The variants of throttle_data() are positions in this list, so entries may be added at
        // the end but not moved. Variants 1 and 3 hold the same rows in opposite order; 0 and 4
        // differ in their limits alone.
        const QList<QPair<Rows, Limits>> content{
            {Rows{a}, someLimits()},
            {Rows{a, b}, someLimits()},
            {Rows{b}, someLimits()},
            {Rows{b, a}, someLimits()},
            {Rows{a}, Limits{Limit{QStringLiteral("Settimana"), 8, 1773600000}}},
        };

        // One publisher serves the whole row, since it has to remember what it last sent and when.
        Fixture f;
        for (int i = 0; i < times.size(); ++i) {
            const auto &[rows, limits] = content.at(variants.at(i));
            // Converted to milliseconds so that half seconds count: 300.5 becomes 300500.
            f.publisher->publish(rows, limits, base().addMSecs(qint64(times.at(i) * 1000)));
        }

        QList<double> publishedAt;
        for (const auto &write : f.store.writes) {
            // The snapshot's own time is turned back into an offset from base(). It has to keep
            // fractions, or the publication at 15.5 would show up as 15.
            const double at = QJsonDocument::fromJson(write.value).object().value("at").toDouble();
            publishedAt << (at - double(base().toSecsSinceEpoch()));
        }
        QCOMPARE(publishedAt, expected);
        QCOMPARE(f.store.syncs, int(expected.size()));
        QCOMPARE(f.log().count(QStringLiteral(" pubblicato: ")), int(expected.size()));
    }

    // The user's switch as the settings file holds it after a restart.
    void enabledSetting_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("publishes");
        QTest::newRow("missing") << QVariant() << true;
        QTest::newRow("on") << QVariant(true) << true;
        QTest::newRow("off") << QVariant(false) << false;
        // QVariant would convert 0 to false, so this row fails if the setting is read with a plain
        // toBool(). A value of the wrong type leaves publishing on.
        QTest::newRow("a number is not a Bool") << QVariant(0) << true;
        QTest::newRow("a word is not a Bool") << QVariant(QStringLiteral("no")) << true;
    }
    void enabledSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, publishes);
        Fixture f;
        {
            // The inner block ends the writer's life, which flushes the value to the file before
            // it is opened again.
            QSettings writer(f.settings->fileName(), QSettings::IniFormat);
            if (stored.isValid())
                writer.setValue(CloudPublisher::kSettingKey, stored);
        }
        QSettings reread(f.settings->fileName(), QSettings::IniFormat);
        // Built after the value is in place, as at a launch; the fixture's own publisher is not
        // used here.
        CloudPublisher publisher(f.store, f.entitlements, reread, f.home());
        QCOMPARE(publisher.enabled(), publishes);
        publisher.publish(chats(2), someLimits(), base());
        QCOMPARE(f.store.writes.size(), publishes ? 1 : 0);
        // The log file appears with the first publication, so a publisher that is switched off
        // leaves none.
        QCOMPARE(QFile::exists(publisher.logPath()), publishes);
    }

    void switchedOffLaterStopsAndKeepsTheLastSnapshot()
    {
        Fixture f;
        f.publisher->publish(chats(1), {}, base());
        f.settings->setValue(CloudPublisher::kSettingKey, false);
        // At 400 s both the change and the elapsed time would allow a publication, so the switch
        // alone holds it back. It is read at each call, not just when the publisher is built.
        f.publisher->publish(chats(3), {}, base().addSecs(400));
        QCOMPARE(f.store.writes.size(), 1);
        QCOMPARE(f.lastSnapshot().value("chats").toArray().size(), 1);
        // Back on: the change goes out at once.
        f.settings->setValue(CloudPublisher::kSettingKey, true);
        // Two seconds after the suppressed call. That call must not count as a publication, or the
        // 15 s interval would hold this one back.
        f.publisher->publish(chats(3), {}, base().addSecs(402));
        QCOMPARE(f.store.writes.size(), 2);
    }

    void unentitledBuildNeverPublishesNorLogs()
    {
        Fixture f;
        FakeEntitlements none;
        // Two publishers without the entitlement: one on the fakes, whose store would record a
        // write, and one on the classes used on Linux.
        CloudPublisher fake(f.store, none, *f.settings, f.home());
        NoEntitlements linux;
        NoKeyValueStore nowhere;
        CloudPublisher real(nowhere, linux, *f.settings, f.home());
        QVERIFY(!fake.available());
        QVERIFY(!real.available());
        for (int i = 0; i < 5; ++i) {
            // The steps are 400 s apart, longer than the 300 s interval, so an entitled publisher
            // would write each time.
            fake.publish(chats(3), someLimits(), base().addSecs(400 * i));
            real.publish(chats(3), someLimits(), base().addSecs(400 * i));
        }
        QVERIFY(f.store.writes.isEmpty());
        QVERIFY(!QFile::exists(fake.logPath()));
        // Shows that the entitlement was really asked for.
        QVERIFY(none.queries > 0);
    }

    void logAppendsToAnExistingFile()
    {
        Fixture f;
        {
            // Puts a line in the log before the first publication, which has to be kept and not
            // overwritten.
            QFile existing(f.publisher->logPath());
            QVERIFY(existing.open(QIODevice::WriteOnly));
            existing.write("earlier line\n");
        }
        f.publisher->publish(chats(3), {}, base());
        // 3616 s after 14:05:09 is 15:05:25, the time expected on the third line.
        f.publisher->publish(chats(4), {}, base().addSecs(3600 + 16));
        const QStringList lines = f.log().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 4); // three lines and the empty tail
        QCOMPARE(lines.at(0), QStringLiteral("earlier line"));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("14:05:09 pubblicato: 3 chat, ")));
        QVERIFY(lines.at(2).startsWith(QStringLiteral("15:05:25 pubblicato: 4 chat, ")));
        QVERIFY(lines.at(2).endsWith(QStringLiteral(" byte")));
    }

    void logFolderMissingStillPublishes()
    {
        Fixture f;
        // This home does not exist. The snapshot must go out all the same, and neither the log nor
        // its folders may be created on the way.
        CloudPublisher publisher(f.store, f.entitlements, *f.settings, f.dir.filePath(QStringLiteral("nobody")));
        publisher.publish(chats(1), {}, base());
        QCOMPARE(f.store.writes.size(), 1);
        QVERIFY(!QFile::exists(publisher.logPath()));
        QVERIFY(!QDir(f.dir.filePath(QStringLiteral("nobody"))).exists());
    }

    void logLineFormat()
    {
        QCOMPARE(publishLogLine(base(), 3, 1204), QStringLiteral("14:05:09 pubblicato: 3 chat, 1204 byte\n"));
        // The clock time is taken in the zone of the time passed in: 14:05:09 at UTC+1 is 08:05:09
        // at UTC-5.
        QCOMPARE(publishLogLine(base().toTimeZone(QTimeZone(-5 * 3600)), 0, 42),
                 QStringLiteral("08:05:09 pubblicato: 0 chat, 42 byte\n"));
    }
};

// A core application is enough, as nothing here opens a window.
QTEST_GUILESS_MAIN(CloudPublisherTest)
#include "tst_cloud_publisher.moc"
