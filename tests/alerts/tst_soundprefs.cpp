/*
 * Checks the alert preferences on their way from stored JSON to a decision: decoding, encoding,
 * falling back to defaults, presets, quiet hours, the choice of sound and banner, and filling
 * phrases. The larger tests are tables: a _data slot builds the rows with the helpers at the top,
 * and the slot of the same name runs the code on each. Expected preferences are often the defaults
 * plus a change, so a changed default moves both sides and shows only where a literal pins it.
 * Instants are seconds since 1970 and zones are passed in, so the machine's clock and zone play no
 * part.
 */
#include "AlertTestPrint.h"

#include "alerts/SoundPrefs.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

// Test columns and QFETCH look types up in Qt's meta-type system, so these three are declared to
// it before they serve as columns.
Q_DECLARE_METATYPE(SoundPrefs)
Q_DECLARE_METATYPE(Trigger)
Q_DECLARE_METATYPE(QTimeZone)

namespace {

// Starts from default preferences and lets the caller change a few fields. The change runs before
// this returns, so a lambda passed in may capture the caller's locals by reference.
SoundPrefs with(const std::function<void(SoundPrefs &)> &change)
{
    SoundPrefs p;
    change(p);
    return p;
}

// Builds a trigger that belongs to a chat. The chat id is what makes the project and terminal
// filters apply to it. No value is set, so a caller that needs one adds it.
Trigger chatTrigger(SoundEvent e, const QString &project = QStringLiteral("webapp"),
                    bool terminal = false)
{
    Trigger t;
    t.event = e;
    t.chatId = QStringLiteral("c1");
    t.title = QStringLiteral("Refactor login");
    t.project = project;
    t.terminal = terminal;
    return t;
}

// Builds a trigger without a chat id, which the chat filters let through. Pass std::nullopt to
// leave the value out.
Trigger limitTrigger(std::optional<qint64> value = 91)
{
    Trigger t;
    t.event = SoundEvent::Limit;
    t.title = QStringLiteral("Settimana");
    t.value = value;
    return t;
}

// Lists the events that are on, reading through event(), so one without a stored entry counts with
// its default. The result follows the order of allCases, and expected lists must too.
QStringList onEvents(const SoundPrefs &p)
{
    QStringList on;
    for (SoundEvent e : SoundEvents::allCases()) {
        if (p.event(e).on)
            on.append(SoundEvents::rawValue(e));
    }
    return on;
}

double utc(const char *iso)
{
    // The text needs its trailing Z: without it Qt reads the time as local, and the result would
    // depend on the machine.
    const QDateTime dt = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    Q_ASSERT(dt.isValid());
    return double(dt.toMSecsSinceEpoch()) / 1000.0;
}

// One complete event entry, pasted into a larger record in decode_data(). Its five values are
// repeated in the expected entry there, so the two change together.
const char *kEventEntry =
    R"({"on":true,"sound":"voice","volume":0.5,"voice":"Ehi {titolo}","banner":true})";

} // namespace

// Each test builds its own preferences, so the slots can run alone or in another order.
class TestSoundPrefs : public QObject
{
    Q_OBJECT

private slots:
    void defaultEventEntries();
    void decode_data();
    void decode();
    void roundTripKeepsEverything();
    void encodedFormHasEveryKey();
    void notFiniteIsNotEncoded_data();
    void notFiniteIsNotEncoded();
    void loadFallsBackToDefaults_data();
    void loadFallsBackToDefaults();
    void presets_data();
    void presets();
    void resetKeepsSnooze();
    void quietHours_data();
    void quietHours();
    void quietHoursWithoutATimeOfDay();
    void decide_data();
    void decide();
    void fill_data();
    void fill();
};

void TestSoundPrefs::defaultEventEntries()
{
    const SoundPrefs p;
    // Spelled out field by field, so a changed default for this event shows up here; comparing
    // with EventPrefs::defaults() would hide it.
    EventPrefs done;
    done.on = false;
    done.sound = QStringLiteral("system:Glass");
    done.volume = 1.0;
    done.voice = QStringLiteral("Conclusa: {titolo}");
    done.banner = false;
    QCOMPARE(p.event(SoundEvent::Done), done);
    QCOMPARE(p.event(SoundEvent::Confirm).on, true);
    QCOMPARE(p.event(SoundEvent::Confirm).sound, QStringLiteral("tone:alert"));
    // Reading through event() works out a default without storing it: the map is still empty after
    // the three reads above.
    QVERIFY(p.events.isEmpty());
}

// Each row gives the bytes, whether they decode, and the preferences expected. For a refused
// record those are the defaults, since decode() also passes the bytes to load(), which falls back
// to them.
void TestSoundPrefs::decode_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<SoundPrefs>("expected");

    const SoundPrefs defaults;
    QTest::newRow("empty object") << QByteArray("{}") << true << defaults;
    QTest::newRow("only a volume")
        << QByteArray(R"({"volume":0.3})") << true << with([](SoundPrefs &p) { p.volume = 0.3; });
    // Null at the top level counts as a missing key and leaves the default. Inside an event entry,
    // or in place of one, it is an error, as later rows show.
    QTest::newRow("every key null")
        << QByteArray(R"({"enabled":null,"volume":null,"events":null,"repeatMinutes":null,)"
                      R"("projects":null,"projectMode":null,"snoozeUntil":null})")
        << true << defaults;
    QTest::newRow("unknown top-level keys are ignored")
        << QByteArray(R"({"future":[1,{"x":2}],"enabled":false})") << true
        << with([](SoundPrefs &p) { p.enabled = false; });
    // A record written before the switch existed: the switch is on.
    QTest::newRow("skipping the chat in front, on unless switched off")
        << QByteArray(R"({"muteWhenClaudeFront":true})") << true
        << with([](SoundPrefs &p) { p.muteWhenClaudeFront = true; p.skipChatInFront = true; });
    QTest::newRow("skipping the chat in front, switched off")
        << QByteArray(R"({"skipChatInFront":false})") << true
        << with([](SoundPrefs &p) { p.skipChatInFront = false; });
    // The value counts, not its spelling: 85.0 is 85 and 6e1 is 60, while the 2.5 further down is
    // refused.
    QTest::newRow("integers written with a fraction of zero")
        << QByteArray(R"({"contextPct":85.0,"quietFrom":6e1})") << true
        << with([](SoundPrefs &p) { p.contextPct = 85; p.quietFrom = 60; });
    // Both ends of the range must survive exactly. Going through double would round
    // 9223372036854775807 up to 2^63, which no longer fits.
    QTest::newRow("largest 64-bit integer")
        << QByteArray(R"({"cooldown":9223372036854775807,"settle":-9223372036854775808})")
        << true << with([](SoundPrefs &p) {
               p.cooldown = std::numeric_limits<qint64>::max();
               p.settle = std::numeric_limits<qint64>::min();
           });
    // A snooze only has to be finite; it needn't be a moment that a calendar can show.
    QTest::newRow("a far future snooze is a real instant")
        << QByteArray(R"({"snoozeUntil":1e300})") << true
        << with([](SoundPrefs &p) { p.snoozeUntil = 1e300; });
    // An entry under an unknown name is kept, but its extra key x leaves no trace in the expected
    // preferences.
    QTest::newRow("event entries, known and unknown, with extra keys")
        << (QByteArray(R"({"events":{"confirm":)") + kEventEntry
            + R"(,"future":{"on":false,"sound":"tone:low","volume":0,"voice":"","banner":false,"x":1}}})")
        << true << with([](SoundPrefs &p) {
               // The braces fill an entry in this order: on, sound, volume, voice, banner.
               p.setEvent(SoundEvent::Confirm, {true, QStringLiteral("voice"), 0.5,
                                                QStringLiteral("Ehi {titolo}"), true});
               p.events.insert(QStringLiteral("future"),
                               {false, QStringLiteral("tone:low"), 0, QString(), false});
           });

    // Anything below fails the whole record.
    QTest::newRow("volume as text") << QByteArray(R"({"volume":"0.3"})") << false << defaults;
    // Types are not converted: 1 is not true here, and the 7 further down is not a text.
    QTest::newRow("boolean as number") << QByteArray(R"({"enabled":1})") << false << defaults;
    QTest::newRow("integer with a fraction") << QByteArray(R"({"settle":2.5})") << false << defaults;
    QTest::newRow("integer beyond 64 bits")
        << QByteArray(R"({"cooldown":1e30})") << false << defaults;
    // One more than the largest qint64. Rounded to double the two are equal, so the range check
    // has to tell them apart before any such rounding.
    QTest::newRow("integer just beyond 64 bits")
        << QByteArray(R"({"repeatMax":9223372036854775808})") << false << defaults;
    // A double ends near 1.8e308, so this number has no finite value.
    QTest::newRow("number beyond double range")
        << QByteArray(R"({"volume":1e400})") << false << defaults;
    QTest::newRow("text as number") << QByteArray(R"({"voiceId":7})") << false << defaults;
    QTest::newRow("switch as text") << QByteArray(R"({"skipChatInFront":"no"})") << false << defaults;
    QTest::newRow("projects holding a number")
        << QByteArray(R"({"projects":["a",1]})") << false << defaults;
    QTest::newRow("projects as one text") << QByteArray(R"({"projects":"a"})") << false << defaults;
    QTest::newRow("events as an array") << QByteArray(R"({"events":[]})") << false << defaults;
    // An event entry is all or nothing: unlike the top level, it gets no default for a missing
    // member.
    QTest::newRow("event entry without banner")
        << QByteArray(R"({"events":{"done":{"on":true,"sound":"x","volume":1,"voice":""}}})")
        << false << defaults;
    QTest::newRow("event entry with a null phrase")
        << QByteArray(R"({"events":{"done":{"on":true,"sound":"x","volume":1,"voice":null,"banner":false}}})")
        << false << defaults;
    QTest::newRow("event entry with on as text")
        << QByteArray(R"({"events":{"done":{"on":"yes","sound":"x","volume":1,"voice":"","banner":false}}})")
        << false << defaults;
    // Since unknown entries are kept, they are held to the same form as known ones, and a single
    // broken entry fails the whole record.
    QTest::newRow("unknown event entry that is broken")
        << QByteArray(R"({"events":{"future":{"on":true}}})") << false << defaults;
    QTest::newRow("event entry that is not an object")
        << QByteArray(R"({"events":{"done":true}})") << false << defaults;
    QTest::newRow("null event entry")
        << QByteArray(R"({"events":{"done":null}})") << false << defaults;
    QTest::newRow("top-level array") << QByteArray("[{}]") << false << defaults;
    QTest::newRow("top-level text") << QByteArray(R"("{}")") << false << defaults;
    QTest::newRow("not JSON") << QByteArray("enabled=true") << false << defaults;
    QTest::newRow("empty data") << QByteArray() << false << defaults;
    // The first object alone would decode to the defaults; the text after it is what fails the
    // record.
    QTest::newRow("trailing garbage") << QByteArray("{} {}") << false << defaults;
    QTest::newRow("truncated") << QByteArray(R"({"volume":0.3)") << false << defaults;
    // An unknown key is normally ignored whatever it holds, but 200000 nested arrays must make the
    // record fail cleanly instead of using up the stack.
    QTest::newRow("deeply nested under an unknown key")
        << (QByteArray(R"({"x":)") + QByteArray(200000, '[') + QByteArray(200000, ']') + "}")
        << false << defaults;
    // The key and the type are right, so only the size, a single name of 3 MiB, is left as a
    // reason to refuse it.
    QTest::newRow("megabytes of otherwise valid JSON")
        << (QByteArray(R"({"projects":[")") + QByteArray(3 * 1024 * 1024, 'p') + R"("]})")
        << false << defaults;
}

void TestSoundPrefs::decode()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(SoundPrefs, expected);
    const std::optional<SoundPrefs> decoded = SoundPrefs::fromJson(json);
    QCOMPARE(decoded.has_value(), ok);
    // A refused record leaves the optional empty, and reading through it would be undefined.
    if (ok)
        QCOMPARE(*decoded, expected);
    // The same rows hold for load(): it returns the decoded record, or the defaults where decoding
    // failed.
    QCOMPARE(SoundPrefs::load(json), expected);
}

// Uses awkward values to show that nothing is clamped, trimmed or rounded on the way: a negative
// percentage, the largest qint64, an empty project name, and text with quotes and a backslash.
void TestSoundPrefs::roundTripKeepsEverything()
{
    SoundPrefs p;
    p.enabled = false;
    // Has no exact binary form, so enough digits must be written to read back the very same
    // double.
    p.volume = 0.123456789;
    p.repeatMinutes = 5;
    p.repeatMax = 20;
    p.quietOn = true;
    p.quietFrom = 0;
    // 23:59, the last minute of a day that counts from 0.
    p.quietTo = 1439;
    p.muteWhenClaudeFront = true;
    p.skipChatInFront = false;
    p.terminalChats = false;
    p.projectMode = QStringLiteral("except");
    p.projects = {QString::fromUtf8("caff\xC3\xA8"), QString(), QStringLiteral("a\"b\\c")};
    p.voiceId = QStringLiteral("it-IT-voice");
    p.contextPct = -3;
    p.limitPct = std::numeric_limits<qint64>::max();
    p.settle = 0;
    p.cooldown = 600;
    // The quarter is exact in binary and shows that the snooze isn't cut to whole seconds.
    p.snoozeUntil = 1781234567.25;
    // Stores an entry for each known event, so the trip covers a full map and not just the two
    // entries set below.
    p.applyPreset(SoundPresets::urgent());
    EventPrefs voice = p.event(SoundEvent::Write);
    voice.sound = QStringLiteral("voice");
    voice.voice = QStringLiteral("{titolo} \xE2\x80\x94 {progetto}");
    voice.volume = 0.0;
    voice.banner = true;
    p.setEvent(SoundEvent::Write, voice);
    // Written by a newer edition: kept as it is.
    p.events.insert(QStringLiteral("future"), {true, QStringLiteral("file:x.wav"), 0.25,
                                                QString(), true});

    const std::optional<QByteArray> json = p.toJson();
    QVERIFY(json);
    const std::optional<SoundPrefs> back = SoundPrefs::fromJson(*json);
    QVERIFY(back);
    QCOMPARE(*back, p);
    // Encoding the decoded record gives the same bytes, so saving it again without a change leaves
    // the stored data as it was.
    QCOMPARE(back->toJson(), json);

    const SoundPrefs defaults;
    QCOMPARE(SoundPrefs::fromJson(defaults.toJson().value()), std::optional<SoundPrefs>(defaults));
}

void TestSoundPrefs::encodedFormHasEveryKey()
{
    SoundPrefs p;
    // Default preferences hold no event entries, so one is added to have its keys to look at. The
    // unknown name shows that such an entry is written out as well.
    p.events.insert(QStringLiteral("future"), EventPrefs::defaults(SoundEvent::Done));
    const QJsonObject o = QJsonDocument::fromJson(p.toJson().value()).object();
    QStringList keys = o.keys();
    keys.sort();
    // A new preference has to be added to this list. A key missing from the output would be read
    // back as its default, and the user's setting would be lost without an error.
    QCOMPARE(keys.join(QLatin1Char(',')),
             QStringLiteral("contextPct,cooldown,enabled,events,limitPct,muteWhenClaudeFront,"
                            "projectMode,projects,quietFrom,quietOn,quietTo,repeatMax,"
                            "repeatMinutes,settle,skipChatInFront,snoozeUntil,terminalChats,voiceId,volume"));
    QVERIFY(o.value(QStringLiteral("projects")).isArray());
    // 1320 is 22:00 in minutes after midnight. The -1 would come back if the key were missing or
    // held no whole number.
    QCOMPARE(o.value(QStringLiteral("quietFrom")).toInteger(-1), qint64(1320));
    const QJsonObject future =
        o.value(QStringLiteral("events")).toObject().value(QStringLiteral("future")).toObject();
    QStringList eventKeys = future.keys();
    eventKeys.sort();
    QCOMPARE(eventKeys.join(QLatin1Char(',')), QStringLiteral("banner,on,sound,voice,volume"));
}

// JSON has no form for NaN or infinity, so toJson() gives nothing at all instead of a record with
// an altered value. The last row shows that one bad number inside an event entry is enough.
void TestSoundPrefs::notFiniteIsNotEncoded_data()
{
    QTest::addColumn<SoundPrefs>("prefs");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("volume NaN") << with([=](SoundPrefs &p) { p.volume = nan; });
    QTest::newRow("snooze infinite") << with([=](SoundPrefs &p) { p.snoozeUntil = inf; });
    QTest::newRow("event volume NaN") << with([=](SoundPrefs &p) {
        EventPrefs e = p.event(SoundEvent::Done);
        e.volume = nan;
        p.setEvent(SoundEvent::Done, e);
    });
}

void TestSoundPrefs::notFiniteIsNotEncoded()
{
    QFETCH(SoundPrefs, prefs);
    QVERIFY(!prefs.toJson().has_value());
}

void TestSoundPrefs::loadFallsBackToDefaults_data()
{
    // Tells no record at all from an empty one: false makes the test pass std::nullopt to load(),
    // whatever the bytes are.
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<SoundPrefs>("expected");
    QTest::newRow("nothing stored") << false << QByteArray() << SoundPrefs();
    // The length is given because the data starts with a zero byte, where a C string would end.
    QTest::newRow("binary junk") << true << QByteArray("\x00\xff\xfe{", 4) << SoundPrefs();
    QTest::newRow("a good record")
        << true << QByteArray(R"({"quietOn":true})")
        << with([](SoundPrefs &p) { p.quietOn = true; });
}

void TestSoundPrefs::loadFallsBackToDefaults()
{
    QFETCH(bool, present);
    QFETCH(QByteArray, stored);
    QFETCH(SoundPrefs, expected);
    QCOMPARE(SoundPrefs::load(present ? std::optional<QByteArray>(stored) : std::nullopt),
             expected);
}

// The names in each row follow allCases, because onEvents() returns them in that order.
void TestSoundPrefs::presets_data()
{
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QStringList>("on");
    QTest::newRow("urgent") << "urgent" << QStringList{"confirm", "write", "offline"};
    QTest::newRow("quiet") << "quiet" << QStringList{"confirm", "write", "done", "limit", "offline"};
    QTest::newRow("all") << "all"
                         << QStringList{"confirm", "write",   "done",  "started", "appeared",
                                        "closed",  "context", "limit", "offline"};
    // Names are case-sensitive, and an unknown one isn't refused: Urgent switches on all nine
    // events, not the three of urgent.
    QTest::newRow("any other name is all")
        << "Urgent" << QStringList{"confirm", "write",   "done",  "started", "appeared",
                                   "closed",  "context", "limit", "offline"};
}

void TestSoundPrefs::presets()
{
    QFETCH(QString, preset);
    QFETCH(QStringList, on);

    SoundPrefs p;
    EventPrefs confirm = p.event(SoundEvent::Confirm);
    confirm.sound = QStringLiteral("voice");
    confirm.banner = true;
    p.setEvent(SoundEvent::Confirm, confirm);
    // Switched on by hand first, so the urgent and quiet rows show that a preset also turns events
    // off. The volume is there to see whether it survives.
    EventPrefs closed = p.event(SoundEvent::Closed);
    closed.on = true;
    closed.volume = 0.2;
    p.setEvent(SoundEvent::Closed, closed);

    p.applyPreset(preset);
    QCOMPARE(onEvents(p), on);
    // A preset stores an entry for each event, including those that had none before.
    QCOMPARE(p.events.size(), SoundEvents::allCases().size());
    // Only the switches move.
    confirm.on = on.contains(QStringLiteral("confirm"));
    QCOMPARE(p.event(SoundEvent::Confirm), confirm);
    QCOMPARE(p.event(SoundEvent::Closed).volume, 0.2);
    // Nothing was set for this event above, so its sound has to come from the defaults when the
    // preset creates the entry.
    QCOMPARE(p.event(SoundEvent::Done).sound, QStringLiteral("system:Glass"));
}

void TestSoundPrefs::resetKeepsSnooze()
{
    SoundPrefs p;
    p.applyPreset(SoundPresets::all());
    p.volume = 0.1;
    p.projects = {QStringLiteral("x")};
    p.snoozeUntil = 1781234567;
    // Takes back the preset's entries, the volume and the projects. Comparing whole records below
    // shows that the snooze is the one thing left.
    p.resetAll();
    SoundPrefs expected;
    expected.snoozeUntil = 1781234567;
    QCOMPARE(p, expected);
}

void TestSoundPrefs::quietHours_data()
{
    // The bounds in the next two columns are minutes after local midnight; the first is quiet, the
    // last no longer is. If from is larger than to, the range runs past midnight: 1320 to 480
    // covers 1320–1439 and 0–479.
    QTest::addColumn<bool>("quietOn");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QTimeZone>("zone");
    QTest::addColumn<double>("now");
    QTest::addColumn<bool>("quiet");

    const QTimeZone rome("Europe/Rome");
    const QTimeZone kolkata("Asia/Kolkata");
    const QTimeZone utcZone = QTimeZone::utc();
    // If the system lacks data for these zones, the rows below would test something else, so the
    // test fails here first.
    QVERIFY(rome.isValid() && kolkata.isValid());

    // 22:00–08:00 in Rome; January is UTC+1, July UTC+2.
    QTest::newRow("21:59 Rome") << true << 1320 << 480 << rome << utc("2026-01-15T20:59:59Z") << false;
    // 21:00Z is 22:00 in Rome, minute 1320, the first quiet one.
    QTest::newRow("22:00 Rome") << true << 1320 << 480 << rome << utc("2026-01-15T21:00:00Z") << true;
    QTest::newRow("00:00 Rome") << true << 1320 << 480 << rome << utc("2026-01-15T23:00:00Z") << true;
    QTest::newRow("03:00 Rome") << true << 1320 << 480 << rome << utc("2026-01-16T02:00:00Z") << true;
    // Still minute 479, since seconds are dropped: the last quiet minute lasts to its end, and 480
    // in the next row is outside.
    QTest::newRow("07:59 Rome") << true << 1320 << 480 << rome << utc("2026-01-16T06:59:59Z") << true;
    QTest::newRow("08:00 Rome") << true << 1320 << 480 << rome << utc("2026-01-16T07:00:00Z") << false;
    // With the winter offset this would be 21:00 and not quiet.
    QTest::newRow("22:00 Rome in summer") << true << 1320 << 480 << rome << utc("2026-07-15T20:00:00Z") << true;
    QTest::newRow("21:59 Rome in summer") << true << 1320 << 480 << rome << utc("2026-07-15T19:59:00Z") << false;
    // At 01:00Z this night the clocks jump from 02:00 to 03:00, so 01:30Z reads 03:30, minute 210.
    QTest::newRow("03:30 Rome, night of the clock change")
        << true << 1320 << 480 << rome << utc("2026-03-29T01:30:00Z") << true;
    // One instant, two zones: only the local time of day counts.
    QTest::newRow("22:00 in Kolkata") << true << 1320 << 480 << kolkata << utc("2026-01-10T16:30:00Z") << true;
    // 16:30 is minute 990, well outside, while the offset of 5:30 made it 22:00 in the row above.
    QTest::newRow("same instant in UTC") << true << 1320 << 480 << utcZone << utc("2026-01-10T16:30:00Z") << false;
    // This is -1800 seconds, for which a plain remainder would be negative. The time of day has to
    // come out as minute 1410.
    QTest::newRow("23:30 UTC before 1970") << true << 1320 << 480 << utcZone << utc("1969-12-31T23:30:00Z") << true;

    // From here on from is not larger than to, so the range lies within one day: 13:30 is minute
    // 810, between 780 and 840.
    QTest::newRow("13:30 in 13:00-14:00") << true << 780 << 840 << utcZone << utc("2026-01-15T13:30:00Z") << true;
    QTest::newRow("14:00 in 13:00-14:00") << true << 780 << 840 << utcZone << utc("2026-01-15T14:00:00Z") << false;
    // Minute 779; rounding 12:59:59 up to 780 would wrongly make it quiet.
    QTest::newRow("12:59 in 13:00-14:00") << true << 780 << 840 << utcZone << utc("2026-01-15T12:59:59Z") << false;
    // The instant is exactly minute 600, so the row tells an empty range from one that lasts all
    // day.
    QTest::newRow("from equals to: never") << true << 600 << 600 << utcZone << utc("2026-01-15T10:00:00Z") << false;
    QTest::newRow("switched off") << false << 1320 << 480 << utcZone << utc("2026-01-15T23:00:00Z") << false;
}

void TestSoundPrefs::quietHours()
{
    QFETCH(bool, quietOn);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QTimeZone, zone);
    QFETCH(double, now);
    QFETCH(bool, quiet);
    SoundPrefs p;
    p.quietOn = quietOn;
    p.quietFrom = from;
    p.quietTo = to;
    QCOMPARE(p.inQuietHours(now, zone), quiet);
}

void TestSoundPrefs::quietHoursWithoutATimeOfDay()
{
    // An instant with no time of day reads as midnight; nothing crashes.
    SoundPrefs night;
    night.quietOn = true; // 22:00–08:00 holds midnight
    SoundPrefs noon = night;
    // 12:00–13:00, a range without midnight. Asking both records shows that the instant is really
    // placed at midnight and that the answer isn't a fixed yes or no.
    noon.quietFrom = 720;
    noon.quietTo = 780;
    // Not a number, infinite, or too far off for a calendar date in either direction.
    for (double now : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity(), -1e300, 1e300}) {
        QVERIFY(night.inQuietHours(now, QTimeZone::utc()));
        QVERIFY(!noon.inQuietHours(now, QTimeZone::utc()));
    }
    // It is noon in UTC, outside 22:00–08:00, so a yes means that an invalid zone leads to
    // midnight and not to UTC time.
    QVERIFY(night.inQuietHours(utc("2026-01-15T12:00:00Z"), QTimeZone()));
}

void TestSoundPrefs::decide_data()
{
    QTest::addColumn<SoundPrefs>("prefs");
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<bool>("claudeFront");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<bool>("banner");

    // Changes a copy of the entry and stores it back, which keeps the event's sound, volume and
    // phrase.
    const auto bannerOn = [](SoundPrefs &p, SoundEvent e, bool on) {
        EventPrefs ep = p.event(e);
        ep.banner = true;
        ep.on = on;
        p.setEvent(e, ep);
    };
    // Adds banners but leaves each event's switch as it was. With banners on, an expected false
    // comes from the rule under test and not from the banner being off by default.
    const auto allBanners = [&](SoundPrefs &p) {
        for (SoundEvent e : SoundEvents::allCases())
            bannerOn(p, e, p.event(e).on);
    };
    const Trigger confirm = chatTrigger(SoundEvent::Confirm);
    const Trigger limit = limitTrigger();
    Trigger offline;
    offline.event = SoundEvent::Offline;
    offline.title = QStringLiteral("Servizio non raggiungibile");

    // The three booleans after the trigger are, in order: desktop app in front, sound expected,
    // banner expected.
    QTest::newRow("defaults: confirm sounds") << SoundPrefs() << confirm << false << true << false;
    QTest::newRow("defaults: done is off")
        << SoundPrefs() << chatTrigger(SoundEvent::Done) << false << false << false;
    // An event's own switch governs only the sound; the master switch in the next row stops both.
    QTest::newRow("banner does not need the event on")
        << with([&](SoundPrefs &p) { bannerOn(p, SoundEvent::Done, false); })
        << chatTrigger(SoundEvent::Done) << false << false << true;
    QTest::newRow("master switch off stops banners too")
        << with([&](SoundPrefs &p) { allBanners(p); p.enabled = false; }) << confirm << false
        << false << false;
    // One second after the instant that decide() uses, so the snooze still holds. The next row
    // ends exactly at that instant and is already over.
    QTest::newRow("snoozed: nothing")
        << with([&](SoundPrefs &p) { allBanners(p); p.snoozeUntil = 1768478401; }) << confirm
        << false << false << false;
    QTest::newRow("snooze ending now is over")
        << with([&](SoundPrefs &p) { allBanners(p); p.snoozeUntil = 1768478400; }) << confirm
        << false << true << true;
    QTest::newRow("terminal chats filtered out entirely")
        << with([&](SoundPrefs &p) { allBanners(p); p.terminalChats = false; })
        << chatTrigger(SoundEvent::Confirm, QStringLiteral("webapp"), true) << false << false
        << false;
    // An empty list is taken literally: no project is on it, so the chat is stopped, banner
    // included.
    QTest::newRow("only with an empty list lets no chat through")
        << with([&](SoundPrefs &p) { allBanners(p); p.projectMode = QStringLiteral("only"); })
        << confirm << false << false << false;
    QTest::newRow("only with the project listed")
        << with([&](SoundPrefs &p) {
               allBanners(p);
               p.projectMode = QStringLiteral("only");
               p.projects = {QStringLiteral("webapp")};
           })
        << confirm << false << true << true;
    QTest::newRow("only: project names are case-sensitive")
        << with([&](SoundPrefs &p) {
               p.projectMode = QStringLiteral("only");
               p.projects = {QStringLiteral("WebApp")};
           })
        << confirm << false << false << false;
    QTest::newRow("only: an empty project matches an empty entry")
        << with([&](SoundPrefs &p) {
               p.projectMode = QStringLiteral("only");
               p.projects = {QString()};
           })
        << chatTrigger(SoundEvent::Confirm, QString()) << false << true << false;
    QTest::newRow("except the chat's project")
        << with([&](SoundPrefs &p) {
               allBanners(p);
               p.projectMode = QStringLiteral("except");
               p.projects = {QStringLiteral("webapp")};
           })
        << confirm << false << false << false;
    QTest::newRow("except another project")
        << with([&](SoundPrefs &p) {
               p.projectMode = QStringLiteral("except");
               p.projects = {QStringLiteral("core")};
           })
        << confirm << false << true << false;
    // Read as only, the empty list would stop this chat. A mode that isn't recognised filters
    // nothing.
    QTest::newRow("unknown project mode lets everything through")
        << with([&](SoundPrefs &p) { p.projectMode = QStringLiteral("ONLY"); }) << confirm << false
        << true << false;
    // The same empty list stopped a chat above, but a limit trigger has no chat id to filter by.
    QTest::newRow("limit ignores project and terminal filters")
        << with([&](SoundPrefs &p) {
               bannerOn(p, SoundEvent::Limit, true);
               p.terminalChats = false;
               p.projectMode = QStringLiteral("only");
           })
        << limit << false << true << true;
    // Its terminal flag and its unlisted project would each stop a chat. Dropping the id shows
    // that the filters depend on the id and not on the kind of event.
    QTest::newRow("a trigger without a chat passes the filters")
        << with([&](SoundPrefs &p) {
               p.terminalChats = false;
               p.projectMode = QStringLiteral("only");
           })
        << [] {
               Trigger t = chatTrigger(SoundEvent::Confirm, QStringLiteral("webapp"), true);
               t.chatId.reset();
               return t;
           }()
        << false << true << false;
    // 660 to 780 is 11:00–13:00, which holds the noon at which decide() runs. Unlike a snooze or a
    // filter, quiet hours take only the sound.
    QTest::newRow("quiet hours keep the banner, drop the sound")
        << with([&](SoundPrefs &p) {
               allBanners(p);
               p.quietOn = true;
               p.quietFrom = 660;
               p.quietTo = 780;
           })
        << confirm << false << false << true;
    QTest::newRow("quiet hours silence limits too")
        << with([&](SoundPrefs &p) {
               bannerOn(p, SoundEvent::Limit, true);
               p.quietOn = true;
               p.quietFrom = 660;
               p.quietTo = 780;
           })
        << limit << false << false << true;
    QTest::newRow("desktop app in front mutes a chat's sound, not its banner")
        << with([&](SoundPrefs &p) { allBanners(p); p.muteWhenClaudeFront = true; }) << confirm
        << true << false << true;
    // The mute is meant for chats: limit here and offline in the next row carry no chat id and
    // keep their sound.
    QTest::newRow("desktop app in front: limit still sounds")
        << with([&](SoundPrefs &p) {
               bannerOn(p, SoundEvent::Limit, true);
               p.muteWhenClaudeFront = true;
           })
        << limit << true << true << true;
    QTest::newRow("desktop app in front: offline still sounds")
        << with([&](SoundPrefs &p) {
               bannerOn(p, SoundEvent::Offline, true);
               p.muteWhenClaudeFront = true;
           })
        << offline << true << true << true;
    QTest::newRow("desktop app in front without the mute")
        << SoundPrefs() << confirm << true << true << false;
    // The mute needs both the setting and the app in front; this row and the one before it each
    // have just one of them.
    QTest::newRow("mute on, desktop app behind")
        << with([&](SoundPrefs &p) { p.muteWhenClaudeFront = true; }) << confirm << false << true
        << false;
}

void TestSoundPrefs::decide()
{
    QFETCH(SoundPrefs, prefs);
    QFETCH(Trigger, trigger);
    QFETCH(bool, claudeFront);
    QFETCH(bool, sound);
    QFETCH(bool, banner);
    // The snooze and quiet-hour rows are built around this instant, so it can't move without them.
    const double now = 1768478400; // 2026-01-15 12:00 UTC
    // The parentheses around the expected value keep the macro from splitting the braces at their
    // comma.
    QCOMPARE(prefs.decide(trigger, now, claudeFront, QTimeZone::utc()),
             (AlertDecision{sound, banner}));
}

void TestSoundPrefs::fill_data()
{
    QTest::addColumn<QString>("phrase");
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<QString>("expected");

    Trigger chat = chatTrigger(SoundEvent::Context);
    // The helper sets no value, and the row with every placeholder needs one.
    chat.value = 92;
    QTest::newRow("limit with a value")
        << "{titolo} al {valore} per cento" << limitTrigger(91) << "Settimana al 91 per cento";
    // A missing value is replaced by nothing, which leaves the two spaces that stood around it.
    QTest::newRow("limit without a value")
        << "{titolo} al {valore} per cento" << limitTrigger(std::nullopt)
        << "Settimana al  per cento";
    QTest::newRow("every placeholder, repeated")
        << "{titolo}/{progetto}/{valore}/{titolo}" << chat
        << "Refactor login/webapp/92/Refactor login";
    // Only exact placeholders are replaced: a wrong case, an unknown name or a brace left open
    // stays as it is.
    QTest::newRow("case-sensitive, other braces left alone")
        << "{Titolo} {x} {valore" << chat << "{Titolo} {x} {valore";
    QTest::newRow("negative value") << "{valore}%" << limitTrigger(-5) << "-5%";
    Trigger odd = chatTrigger(SoundEvent::Write, QStringLiteral("core"));
    odd.title = QStringLiteral("Fix {progetto}");
    // The title goes in first, and the {progetto} it brings along is then filled with core.
    // Replacing the project before the title would leave that text standing, so the order matters.
    QTest::newRow("placeholders are filled one after the other")
        << "{titolo}" << odd << "Fix core";
}

void TestSoundPrefs::fill()
{
    QFETCH(QString, phrase);
    QFETCH(Trigger, trigger);
    QFETCH(QString, expected);
    QCOMPARE(SoundPrefs::fill(phrase, trigger), expected);
}

// As with the other alert test, no application object exists while these run, so the preferences
// code can't rely on one.
QTEST_APPLESS_MAIN(TestSoundPrefs)
#include "tst_soundprefs.moc"
