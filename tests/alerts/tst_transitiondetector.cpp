/*
 * Tests a detector that turns repeated snapshots of chats and usage limits into alert triggers,
 * using written timelines and an artificial clock. A timeline row holds the tuning, what the
 * service answers and when, and the expected alerts as one line of text each. run() polls at a
 * fixed step, while runExact() feeds only at changes and at the instants nextDue() names, so both
 * ways of driving the detector are covered. Each row gets a fresh detector, because a feed is
 * judged against what the earlier ones left behind.
 */
#include "AlertTestPrint.h"

#include "alerts/SoundPrefs.h"
#include "alerts/TransitionDetector.h"

#include <QTest>

#include <limits>

namespace {

// A stretch of polls with the same answer: one feed every `step` seconds from `from` to `to`.
struct Phase {
    // Both ends are fed: 0 to 4 with step 1 gives feeds at 0, 1, 2, 3 and 4, and equal ends give a
    // single feed.
    double from = 0;
    double to = 0;
    double step = 1;
    bool online = true;
    ChatSnaps chats;
    LimitSnaps limits;
};
using Script = QList<Phase>;

// The order of the fields matters, as some rows fill them by position: Tuning{0, 30, 90, 90, 0, 3}
// differs from the default only in settle. Times are in seconds.
struct Tuning {
    double settle = 3;
    double cooldown = 30;
    qint64 contextPct = 90;
    qint64 limitPct = 90;
    // 0 turns reminders off, so with the default tuning a waiting chat is announced once and then
    // left alone.
    double repeatEvery = 0;
    qint64 repeatMax = 3;
};

// Title, project and link are fixed or built from the id, which lets triggerFields() write out the
// expected link and project by hand.
ChatSnap chat(const QString &id, const QString &state, const QString &ask = {})
{
    ChatSnap c;
    c.id = id;
    c.title = QStringLiteral("Chat ") + id;
    c.project = QStringLiteral("proj");
    c.state = state;
    c.ask = ask;
    c.link = QStringLiteral("claude://chat/") + id;
    return c;
}
ChatSnap busy(const QString &id) { return chat(id, QStringLiteral("working")); }
ChatSnap done(const QString &id) { return chat(id, QStringLiteral("done")); }
// The state is needs_you for confirm and write alike; ask alone decides which of the two events
// comes out.
ChatSnap confirm(const QString &id) { return chat(id, QStringLiteral("needs_you"), QStringLiteral("confirm")); }
ChatSnap write(const QString &id) { return chat(id, QStringLiteral("needs_you")); }
ChatSnap closed(const QString &id) { return chat(id, QStringLiteral("closed")); }
ChatSnap ctx(ChatSnap c, qint64 pct)
{
    c.ctx = pct;
    return c;
}
ChatSnap marked(ChatSnap c)
{
    c.manual = true;
    return c;
}

const QString kWeek = QStringLiteral("Settimana");
const QString kSession = QStringLiteral("Sessione 5 ore");
// The name comes back as the title of the limit's trigger, so the expected lines spell it out in
// full.
LimitSnap lim(const QString &name, qint64 pct) { return LimitSnap{name, pct}; }

Phase on(double from, double to, ChatSnaps chats, LimitSnaps limits = {}, double step = 1)
{
    return Phase{from, to, step, true, std::move(chats), std::move(limits)};
}
// An answer that failed carries no chats or limits, and the detector must not take that for chats
// that have gone away.
Phase off(double from, double to, double step = 1) { return Phase{from, to, step, false, {}, {}}; }

// "t event chat-or-title[=value][ reminder]"
QString describe(double t, const Trigger &trig)
{
    // number() keeps six significant digits, so 10.37 + 3 prints as 13.37 even if the double is
    // off in its last bits. A time that needs more digits would be rounded here.
    QString s = QString::number(t) + QLatin1Char(' ') + SoundEvents::rawValue(trig.event);
    // Limit and offline triggers belong to no chat, so their title takes the place of the id.
    s += QLatin1Char(' ') + (trig.chatId ? *trig.chatId : trig.title);
    if (trig.value)
        s += QLatin1Char('=') + QString::number(*trig.value);
    if (trig.reminder)
        s += QStringLiteral(" reminder");
    return s;
}

QStringList run(TransitionDetector &d, const Script &script)
{
    QStringList out;
    for (const Phase &p : script) {
        // t is summed up step by step. Whole steps stay exact in a double, so the last feed falls
        // on p.to; a fractional step could drift past it and lose that feed.
        for (double t = p.from; t <= p.to; t += p.step) {
            for (const Trigger &trig : d.feed(p.online, p.chats, p.limits, t))
                out.append(describe(t, trig));
        }
    }
    return out;
}

// The delay before an outage is announced is not part of a tuning: it keeps the detector's
// default, and the outage rows count on its 10 s.
void apply(TransitionDetector &d, const Tuning &tuning)
{
    d.settle = tuning.settle;
    d.cooldown = tuning.cooldown;
    d.contextPct = tuning.contextPct;
    d.limitPct = tuning.limitPct;
    d.repeatEvery = tuning.repeatEvery;
    d.repeatMax = tuning.repeatMax;
}

Tuning reminders(double every, qint64 max)
{
    Tuning t;
    t.repeatEvery = every;
    t.repeatMax = max;
    return t;
}

// A change of the service's answer at an instant, as a change notice brings it.
struct Change {
    double at = 0;
    bool online = true;
    ChatSnaps chats;
};
using Changes = QList<Change>;

Change at(double t, ChatSnaps chats) { return Change{t, true, std::move(chats)}; }
Change down(double t) { return Change{t, false, {}}; }

// Feeds the detector as the sound center does: at every change, and with the same snapshots again
// at each instant nextDue() names before the next change (or `until`).
QStringList runExact(TransitionDetector &d, const Changes &changes, double until)
{
    QStringList out;
    for (int i = 0; i < changes.size(); ++i) {
        const Change &c = changes.at(i);
        // The last change has no successor, so `until` closes its stretch.
        const double next = i + 1 < changes.size() ? changes.at(i + 1).at : until;
        std::optional<double> t = c.at;
        // The comparison is strict: what falls due at the very instant of the next change is left
        // to that change's own feed, with the new snapshots. An empty t means that nothing is
        // waiting and ends the stretch as well.
        for (int feeds = 0; t && *t < next; ++feeds) {
            // A detector that kept asking for feeds at tiny intervals would hold up the test. The
            // extra line matches no row, so the case fails with a reason instead.
            if (feeds > 1000) {
                out.append(QStringLiteral("no end to the feeds due at %1").arg(*t));
                return out;
            }
            for (const Trigger &trig : d.feed(c.online, c.chats, {}, *t))
                out.append(describe(*t, trig));
            const std::optional<double> due = d.nextDue();
            // The next instant must lie after the feed just made. Otherwise the loop would feed
            // the same t again without getting anywhere.
            if (due && *due <= *t) {
                out.append(QStringLiteral("due at %1 again after a feed at %2").arg(*due).arg(*t));
                return out;
            }
            t = due;
        }
    }
    return out;
}

} // namespace

// QTest carries column values by metatype, and the macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Changes)
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(Tuning)

class TestTransitionDetector : public QObject
{
    Q_OBJECT

private slots:
    void timeline_data();
    void timeline();
    void forgetsAfterADay_data();
    void forgetsAfterADay();
    void firstFeedStoresEmptyTracks();
    void triggerFields();
    void tunedFromPrefs();
    void belowMarginStaysInRange_data();
    void belowMarginStaysInRange();
    void extremeThresholds_data();
    void extremeThresholds();
    void exactTimes_data();
    void exactTimes();
};

void TestTransitionDetector::exactTimes_data()
{
    QTest::addColumn<Tuning>("tuning");
    QTest::addColumn<Changes>("changes");
    QTest::addColumn<QStringList>("expected");

    // Nothing changes after 10.37, so the alert at 10.37 + 3 = 13.37 appears only if nextDue()
    // names that instant.
    QTest::newRow("a new state counts exactly the settle time after it was first seen")
        << Tuning{} << Changes{at(0, {busy("a")}), at(10.37, {confirm("a")})} << QStringList{"13.37 confirm a"};
    QTest::newRow("chats that changed together settle together")
        << Tuning{} << Changes{at(0, {busy("a"), busy("b")}), at(10.37, {confirm("a"), write("b")})}
        << QStringList{"13.37 confirm a", "13.37 write b"};
    // busy is back at 13.19, 0.01 s before done would have counted at 10.2 + 3 = 13.2.
    QTest::newRow("an excursion shorter than the settle time is forgotten, however fed")
        << Tuning{} << Changes{at(0, {busy("a")}), at(10.2, {done("a")}), at(13.19, {busy("a")})} << QStringList{};
    // write is timed from 11.45. Timed from the first departure at 10.2, it would come at 13.2
    // instead of 14.45.
    QTest::newRow("a candidate that changes restarts its wait from its own instant")
        << Tuning{} << Changes{at(0, {busy("a")}), at(10.2, {done("a")}), at(11.45, {write("a")})}
        << QStringList{"14.45 write a"};
    QTest::newRow("settle 0 alerts at the change itself")
        << Tuning{0, 30, 90, 90, 0, 3} << Changes{at(0, {busy("a")}), at(7.01, {confirm("a")})}
        << QStringList{"7.01 confirm a"};
    // Each reminder counts from the line before it: 3.5 + 120 = 123.5. The run goes on to 1000, so
    // a fourth at 483.5 would show up.
    QTest::newRow("reminders come exactly their interval apart, then stop")
        << reminders(120, 3) << Changes{at(-10, {busy("a")}), at(0.5, {write("a")})}
        << QStringList{"3.5 write a", "123.5 write a reminder", "243.5 write a reminder", "363.5 write a reminder"};
    // The first wait alerts at 3.25 and would remind at 63.25, but the mark from 20 to 100 covers
    // that instant. The second wait counts its own 60 s from 203.75.
    QTest::newRow("a reminder waits for a mark to go and for the next wait")
        << reminders(60, 1)
        << Changes{at(-10, {busy("a")}), at(0.25, {confirm("a")}), at(20, {marked(confirm("a"))}),
                   at(100, {busy("a")}), at(200.75, {write("a")})}
        << QStringList{"3.25 confirm a", "203.75 write a", "263.75 write a reminder"};
    // The cooldown runs between alerts, not between changes. The second confirm would settle at
    // 29.9 + 3 = 32.9, which is 29.9 s after the alert at 3; in the next row it settles at 33.05,
    // 30.05 s after, and passes.
    QTest::newRow("a cooldown just short of its length swallows the alert")
        << Tuning{} << Changes{at(-10, {busy("a")}), at(0, {confirm("a")}), at(10, {busy("a")}), at(29.9, {confirm("a")})}
        << QStringList{"3 confirm a"};
    QTest::newRow("a cooldown over lets the same alert through")
        << Tuning{} << Changes{at(-10, {busy("a")}), at(0, {confirm("a")}), at(10, {busy("a")}), at(30.05, {confirm("a")})}
        << QStringList{"3 confirm a", "33.05 confirm a"};
    // The 10 s run from the first failed answer at 5.25, not from the last good one at 0.
    QTest::newRow("an outage is announced exactly its delay after it began")
        << Tuning{} << Changes{at(0, {busy("a")}), down(5.25)} << QStringList{"15.25 offline Servizio non raggiungibile"};
    // A chat that is new and already done gives only appeared. Neither done nor busy is a wait, so
    // no reminder follows although three are allowed.
    QTest::newRow("nothing waits: nothing is due")
        << reminders(60, 3) << Changes{at(0, {busy("a")}), at(1, {busy("a"), done("b")})} << QStringList{"1 appeared b"};
}

void TestTransitionDetector::exactTimes()
{
    QFETCH(Tuning, tuning);
    QFETCH(Changes, changes);
    TransitionDetector d;
    apply(d, tuning);
    // 1000 lies well past the last expected line of each row, so surplus alerts that come late are
    // caught too.
    QTEST(runExact(d, changes, 1000), "expected");
}

void TestTransitionDetector::timeline_data()
{
    QTest::addColumn<Tuning>("tuning");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("expected");

    // The first feed only records what it finds. Values already above their threshold start
    // disarmed, so 97 and 95 stay quiet in the later feeds as well.
    QTest::newRow("first feed is silent, and so is the next")
        << Tuning{}
        << Script{on(0, 5, {confirm("a"), confirm("b"), ctx(busy("c"), 97)}, {lim(kWeek, 95)})}
        << QStringList{};

    // A new chat does not have to settle: its state counts in the feed that brings it, right after
    // the appeared line. One that is new and closed is not announced at all, and a working one
    // only appears.
    QTest::newRow("after an empty first feed, new chats alert at once")
        << Tuning{}
        << Script{on(0, 0, {}), on(1, 4, {write("a"), confirm("b"), closed("c"), busy("d")})}
        << QStringList{"1 appeared a", "1 write a", "1 appeared b", "1 confirm b", "1 appeared d"};

    QTest::newRow("a new state counts after lasting the settle time")
        << Tuning{} << Script{on(0, 9, {busy("a")}), on(10, 20, {confirm("a")})}
        << QStringList{"13 confirm a"};

    // done is seen at 10 and 11, and busy returns before 13, so neither the departure nor the
    // return is reported.
    QTest::newRow("a brief excursion is forgotten")
        << Tuning{}
        << Script{on(0, 9, {busy("a")}), on(10, 11, {done("a")}), on(12, 40, {busy("a")})}
        << QStringList{};

    QTest::newRow("a candidate that changes restarts its wait")
        << Tuning{}
        << Script{on(0, 9, {busy("a")}), on(10, 11, {done("a")}), on(12, 30, {write("a")})}
        << QStringList{"15 write a"};

    // Not every change is an event: going from confirm to busy or done says nothing, while going
    // from done or write to busy says started. Events of one kind lie 40 s apart here, so the
    // cooldown of 30 s plays no part.
    QTest::newRow("every kind of transition")
        << Tuning{}
        << Script{on(0, 4, {busy("a")}),     on(5, 14, {done("a")}),     // done
                  on(15, 24, {busy("a")}),   on(25, 34, {confirm("a")}), // started, confirm
                  on(35, 44, {busy("a")}),                               // nothing
                  on(45, 54, {write("a")}),  on(55, 64, {busy("a")}),    // write, started
                  on(65, 74, {confirm("a")}), on(75, 84, {done("a")}),   // confirm, nothing
                  on(85, 90, {closed("a")})}
        << QStringList{"8 done a",     "18 started a", "28 confirm a", "48 write a",
                       "58 started a", "68 confirm a", "88 closed a"};

    QTest::newRow("settle 0 adopts in the first feed")
        << Tuning{0, 30, 90, 90, 0, 3}
        << Script{on(0, 2, {busy("a")}), on(3, 3, {done("a")}), on(4, 4, {busy("a")})}
        << QStringList{"3 done a", "4 started a"};

    // The second confirm of a settles at 18, only 10 s after its first, and is dropped. That of b
    // at the same instant passes, since the alert of a does not hold it back. At 48 the last alert
    // of a is 40 s old.
    QTest::newRow("cooldown is per chat and per event")
        << Tuning{}
        << Script{on(0, 4, {busy("a"), busy("b")}),     on(5, 9, {confirm("a"), busy("b")}),
                  on(10, 14, {busy("a"), busy("b")}),   on(15, 24, {confirm("a"), confirm("b")}),
                  on(25, 44, {busy("a"), busy("b")}),   on(45, 50, {confirm("a"), busy("b")})}
        << QStringList{"8 confirm a", "18 confirm b", "48 confirm a"};

    // 33 - 3 is exactly 30, so the instant at which the cooldown ends already lies outside it.
    QTest::newRow("cooldown ends after exactly its length")
        << Tuning{}
        << Script{on(-3, -1, {busy("a")}), on(0, 9, {confirm("a")}), on(10, 29, {busy("a")}),
                  on(30, 40, {confirm("a")})}
        << QStringList{"3 confirm a", "33 confirm a"};

    QTest::newRow("reminders every 120 s, at most 3")
        << reminders(120, 3) << Script{on(-10, -4, {busy("a")}), on(-3, 600, {write("a")})}
        << QStringList{"0 write a", "120 write a reminder", "240 write a reminder",
                       "360 write a reminder"};

    // The first wait used one of its three reminders before it ended; the second, announced at
    // 143, has all three again.
    QTest::newRow("reminders count again after each new wait")
        << reminders(120, 3)
        << Script{on(-10, -4, {busy("a")}), on(-3, 129, {write("a")}), on(130, 139, {busy("a")}),
                  on(140, 700, {write("a")})}
        << QStringList{"0 write a",     "120 write a reminder", "133 started a",
                       "143 write a",   "263 write a reminder", "383 write a reminder",
                       "503 write a reminder"};

    // The polls fall on multiples of 7. Seen at 0, the state has settled by the poll at 7; the
    // reminder is due at 67 and waits for the poll at 70.
    QTest::newRow("a reminder comes at the first poll at or after its time")
        << reminders(60, 1)
        << Script{on(-21, -7, {busy("a")}, {}, 7), on(0, 300, {confirm("a")}, {}, 7)}
        << QStringList{"7 confirm a", "70 confirm a reminder"};

    // The last phase lasts 279 s, long enough for all three reminders, and the mark holds them
    // back.
    QTest::newRow("a marked chat changes freely, without events or reminders")
        << reminders(60, 3)
        << Script{on(0, 0, {busy("a")}), on(1, 10, {marked(done("a"))}),
                  on(11, 20, {marked(write("a"))}), on(21, 300, {marked(confirm("a"))})}
        << QStringList{};

    // At 11 busy becomes the known state in a single feed, with no settling and no started alert.
    // If done from the marked stretch were still the known state, done from 12 on would be no
    // change and nothing would come at 15.
    QTest::newRow("when the mark goes, its state is adopted quietly and tracking resumes")
        << Tuning{}
        << Script{on(0, 0, {busy("a")}), on(1, 10, {marked(done("a"))}), on(11, 11, {busy("a")}),
                  on(12, 20, {done("a")})}
        << QStringList{"15 done a"};

    // 80 is exactly 10 below the threshold and does not re-arm, so the return to 90 at 31 is
    // quiet. 79 does, and the next 90 alerts at 51.
    QTest::newRow("context alerts once, re-arms only more than 10 below")
        << Tuning{}
        << Script{on(0, 0, {ctx(busy("a"), 85)}), on(1, 10, {ctx(busy("a"), 90)}),
                  on(11, 20, {ctx(busy("a"), 95)}), on(21, 30, {ctx(busy("a"), 80)}),
                  on(31, 40, {ctx(busy("a"), 90)}), on(41, 50, {ctx(busy("a"), 79)}),
                  on(51, 60, {ctx(busy("a"), 90)})}
        << QStringList{"1 context a=90", "51 context a=90"};

    // 95 at 3 comes 2 s after the first alert and is swallowed, yet it disarms. That is why
    // nothing comes once the cooldown has ended at 31, although the context stays at 95 until 100.
    QTest::newRow("a context alert swallowed by the cooldown still uses the arm")
        << Tuning{}
        << Script{on(0, 0, {ctx(busy("a"), 50)}), on(1, 1, {ctx(busy("a"), 92)}),
                  on(2, 2, {ctx(busy("a"), 50)}), on(3, 100, {ctx(busy("a"), 95)}),
                  on(101, 101, {ctx(busy("a"), 50)}), on(102, 110, {ctx(busy("a"), 91)})}
        << QStringList{"1 context a=92", "102 context a=91"};

    // a arrives after the first feed and is announced, but its context starts disarmed just like
    // one recorded by the first feed. 85 is not low enough to arm it; 79 is.
    QTest::newRow("a chat first seen above the context threshold stays quiet")
        << Tuning{}
        << Script{on(0, 0, {ctx(busy("b"), 95)}),
                  on(1, 10, {ctx(busy("b"), 95), ctx(busy("a"), 95)}),
                  on(11, 20, {ctx(busy("b"), 95), ctx(busy("a"), 85)}),
                  on(21, 30, {ctx(busy("b"), 95), ctx(busy("a"), 90)}),
                  on(31, 40, {ctx(busy("b"), 95), ctx(busy("a"), 79)}),
                  on(41, 45, {ctx(busy("b"), 95), ctx(busy("a"), 90)})}
        << QStringList{"1 appeared a", "41 context a=90"};

    // The two alerts are only 5 s apart; the cooldown of 30 s would have stopped the second if it
    // applied to limits.
    QTest::newRow("limit alerts once, re-arms only more than 10 below, no cooldown")
        << Tuning{}
        << Script{on(0, 0, {}, {lim(kWeek, 85)}), on(1, 1, {}, {lim(kWeek, 90)}),
                  on(2, 2, {}, {lim(kWeek, 99)}), on(3, 3, {}, {lim(kWeek, 80)}),
                  on(4, 4, {}, {lim(kWeek, 90)}), on(5, 5, {}, {lim(kWeek, 79)}),
                  on(6, 6, {}, {lim(kWeek, 90)})}
        << QStringList{"1 limit Settimana=90", "6 limit Settimana=90"};

    QTest::newRow("a limit threshold of 100 fires at exactly 100")
        << Tuning{3, 30, 90, 100, 0, 3}
        << Script{on(0, 0, {}, {lim(kSession, 99)}), on(1, 3, {}, {lim(kSession, 100)})}
        << QStringList{"1 limit Sessione 5 ore=100"};

    QTest::newRow("limits: input order, late arrivals disarmed, missing ones remembered")
        << Tuning{}
        << Script{on(0, 0, {}, {lim(kWeek, 50)}),
                  on(1, 1, {}, {lim(kWeek, 50), lim(kSession, 95)}),  // new and high: quiet
                  on(2, 2, {}, {lim(kWeek, 50), lim(kSession, 85)}),  // not far enough down
                  on(3, 3, {}, {lim(kWeek, 50), lim(kSession, 79)}),  // re-armed
                  on(4, 4, {}, {lim(kWeek, 96), lim(kSession, 91)}),  // both fire, in order
                  on(5, 5, {}, {}),                                   // both missing
                  on(6, 6, {}, {lim(kWeek, 96), lim(kSession, 91)})}  // still disarmed
        << QStringList{"4 limit Settimana=96", "4 limit Sessione 5 ore=91"};

    // Polls every 2 s fall exactly on 10 and 32. The answer at 21 ends the first outage, so the
    // second counts its 10 s anew from 22.
    QTest::newRow("an outage is announced after 10 s, once, and again next time")
        << Tuning{}
        << Script{on(-1, -1, {}), off(0, 20, 2), on(21, 21, {}), off(22, 40, 2)}
        << QStringList{"10 offline Servizio non raggiungibile",
                       "32 offline Servizio non raggiungibile"};

    // The 100 s before the first answer do not count, and they do not shorten the wait from 102 to
    // 112 either.
    QTest::newRow("no outage is announced before the service was ever reached")
        << Tuning{} << Script{off(0, 100, 2), on(101, 101, {}), off(102, 120, 2)}
        << QStringList{"112 offline Servizio non raggiungibile"};

    // The offline feeds are not taken as absence: a is still known at 10, so done has to settle as
    // an ordinary change and no appeared line comes.
    QTest::newRow("a short outage is silent and changes nothing")
        << Tuning{}
        << Script{on(0, 4, {busy("a")}), off(5, 9), on(10, 20, {done("a")})}
        << QStringList{"13 done a"};

    // Everything falls into the feed at 4: b is new, the changes of a and c have lasted 3 s since
    // 1, and d has waited since 0. The silence of the first feed does not stop the 4 s to the
    // reminder of d. Within a chat, the state alert or reminder comes before the context alert.
    QTest::newRow("order: chat by chat in input order, then the limits")
        << reminders(4, 1)
        << Script{on(0, 0, {ctx(busy("a"), 85), busy("c"), ctx(write("d"), 50)},
                     {lim(kWeek, 50), lim(kSession, 50)}),
                  on(1, 3, {ctx(done("a"), 85), write("c"), ctx(write("d"), 50)},
                     {lim(kWeek, 50), lim(kSession, 50)}),
                  on(4, 4, {confirm("b"), ctx(done("a"), 92), write("c"), ctx(write("d"), 93)},
                     {lim(kWeek, 95), lim(kSession, 91)})}
        << QStringList{"4 appeared b",          "4 confirm b",          "4 done a",
                       "4 context a=92",        "4 write c",            "4 write d reminder",
                       "4 context d=93",        "4 limit Settimana=95", "4 limit Sessione 5 ore=91"};
}

void TestTransitionDetector::timeline()
{
    QFETCH(Tuning, tuning);
    QFETCH(Script, script);
    QFETCH(QStringList, expected);
    TransitionDetector d;
    apply(d, tuning);
    QCOMPARE(run(d, script), expected);
}

void TestTransitionDetector::forgetsAfterADay_data()
{
    QTest::addColumn<double>("backAt");
    QTest::addColumn<QStringList>("expected");
    // Polled every second while absent; the track goes at the first feed a full day after the
    // chat was last present.
    QTest::newRow("absent a full day: new again") << 86401.0 << QStringList{"86401 appeared a"};
    QTest::newRow("back just in time: still known") << 86400.0 << QStringList{};
}

void TestTransitionDetector::forgetsAfterADay()
{
    QFETCH(double, backAt);
    QFETCH(QStringList, expected);
    TransitionDetector d;
    // a is last present at 0, and b fills the feeds in between. With backAt 86401 the feed at
    // 86400 finds a absent for a full day and drops it; with 86400 the last feed without a is at
    // 86399, one second short.
    const Script script{on(0, 0, {busy("a"), busy("b")}), on(1, backAt - 1, {busy("b")}),
                        on(backAt, backAt, {busy("a"), busy("b")})};
    QCOMPARE(run(d, script), expected);
    // Both rows end with two tracks: a is held once, whether its track was kept or made anew.
    QCOMPARE(d.trackedChats(), 2);
}

void TestTransitionDetector::firstFeedStoresEmptyTracks()
{
    TransitionDetector d;
    // The waiting chat handed over with this offline answer must leave neither a trigger nor a
    // track.
    QVERIFY(d.feed(false, {write("a")}, {}, 0).isEmpty());
    QVERIFY(!d.pastFirstFeed()); // offline feeds do not count as the first feed
    QVERIFY(d.feed(true, {}, {}, 1).isEmpty());
    QVERIFY(d.pastFirstFeed());
    QCOMPARE(d.trackedChats(), 0);
}

void TestTransitionDetector::triggerFields()
{
    TransitionDetector d;
    d.repeatEvery = 60;
    ChatSnap a = ctx(busy("a"), 10);
    a.terminal = true;
    // Sets the starting point: a is busy, and its context and the limit are far enough below 90 to
    // be armed.
    d.feed(true, {a}, {lim(kWeek, 10)}, 0);

    ChatSnap waiting = a;
    waiting.state = QStringLiteral("needs_you");
    waiting.ctx = 91;
    waiting.title = QStringLiteral("Fix parser");
    // needs_you is first seen at 1 and so counts at 1 + 3 = 4, the feed whose triggers are kept.
    // The title changes along the way, and the trigger must carry the new one.
    for (double t = 1; t < 4; ++t)
        d.feed(true, {waiting}, {lim(kWeek, 10)}, t);
    const Triggers atFour = d.feed(true, {waiting}, {lim(kWeek, 92)}, 4);

    Trigger expected;
    expected.event = SoundEvent::Write;
    expected.chatId = QStringLiteral("a");
    expected.title = QStringLiteral("Fix parser");
    expected.project = QStringLiteral("proj");
    expected.link = QStringLiteral("claude://chat/a");
    expected.terminal = true;
    Trigger context = expected;
    context.event = SoundEvent::Context;
    context.value = 91;
    // A limit belongs to no chat, so chat id, project and link are left at their defaults.
    Trigger limit;
    limit.event = SoundEvent::Limit;
    limit.title = kWeek;
    limit.value = 92;
    // The context crossed at t = 1 already, while the chat's state was still settling.
    QCOMPARE(atFour, Triggers({expected, limit}));

    Trigger reminder = expected;
    reminder.reminder = true;
    // 64 is 60 s after the alert at 4. The limit is still at 92 but has used its arm, so the
    // reminder comes alone.
    QCOMPARE(d.feed(true, {waiting}, {lim(kWeek, 92)}, 64), Triggers({reminder}));

    Trigger offline;
    offline.event = SoundEvent::Offline;
    offline.title = QStringLiteral("Servizio non raggiungibile");
    // This feed starts the outage, so its 10 s are over at 110.
    d.feed(false, {}, {}, 100);
    QCOMPARE(d.feed(false, {}, {}, 110), Triggers({offline}));

    // The context trigger carries the chat's fields and the percentage.
    TransitionDetector e;
    // The chat is already waiting in the first feed, so no change of state accompanies the
    // crossing and the context trigger stands alone.
    e.feed(true, {ctx(write("a"), 10)}, {}, 0);
    ChatSnap high = ctx(write("a"), 91);
    high.title = QStringLiteral("Fix parser");
    high.terminal = true;
    QCOMPARE(e.feed(true, {high}, {}, 1), Triggers({context}));
}

void TestTransitionDetector::tunedFromPrefs()
{
    SoundPrefs p;
    p.settle = 0;
    p.cooldown = 600;
    p.contextPct = 55;
    p.limitPct = 100;
    p.repeatMinutes = 15;
    p.repeatMax = 20;
    TransitionDetector d;
    tuneDetector(d, p);
    QCOMPARE(d.settle, 0.0);
    QCOMPARE(d.cooldown, 600.0);
    QCOMPARE(d.contextPct, qint64(55));
    QCOMPARE(d.limitPct, qint64(100));
    // Minutes in the prefs become seconds in the detector: 15 * 60 = 900.
    QCOMPARE(d.repeatEvery, 900.0);
    QCOMPARE(d.repeatMax, qint64(20));
    QCOMPARE(d.offlineAfter, 10.0);

    // Even an absurd stored interval becomes a finite number of seconds.
    p.repeatMinutes = std::numeric_limits<qint64>::max();
    tuneDetector(d, p);
    // 60 times the largest qint64 does not fit in a qint64; a product formed in that type would
    // overflow and could come out negative.
    QVERIFY(d.repeatEvery > 0);
}

void TestTransitionDetector::belowMarginStaysInRange_data()
{
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("threshold");
    QTest::addColumn<bool>("below");
    // Below means more than 10 under the threshold: for 90 the border is 80, and 80 itself does
    // not count.
    QTest::newRow("79 under 90") << qint64(79) << qint64(90) << true;
    QTest::newRow("80 under 90") << qint64(80) << qint64(90) << false;
    QTest::newRow("negative threshold") << qint64(-25) << qint64(-14) << true;
    // threshold - 10 would overflow in this row and the next, yet the answer must be the one that
    // unbounded numbers give: no value lies below the bottom of the range.
    QTest::newRow("threshold at the bottom") << kMin << kMin << false;
    QTest::newRow("threshold 9 above the bottom") << kMin << kMin + 9 << false;
    QTest::newRow("threshold 10 above the bottom") << kMin << kMin + 10 << false;
    // kMin + 11 - 10 is kMin + 1, so this is the lowest threshold that leaves a value below its
    // margin.
    QTest::newRow("threshold 11 above the bottom") << kMin << kMin + 11 << true;
    QTest::newRow("threshold at the top") << kMax - 11 << kMax << true;
    // Adding 10 to the value, in place of taking it from the threshold, would overflow here.
    QTest::newRow("value at the top") << kMax << kMax << false;
}

void TestTransitionDetector::belowMarginStaysInRange()
{
    QFETCH(qint64, value);
    QFETCH(qint64, threshold);
    QFETCH(bool, below);
    QCOMPARE(belowMargin(value, threshold), below);
}

void TestTransitionDetector::extremeThresholds_data()
{
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    QTest::addColumn<qint64>("threshold");
    QTest::addColumn<QStringList>("expected");
    // At the very bottom every value is at or above the threshold and nothing can fall 10 below
    // it: everything starts disarmed and stays so.
    QTest::newRow("bottom of the range") << kMin << QStringList{};
    QTest::newRow("just above the bottom") << kMin + 5 << QStringList{};
    // At the top only the top value itself reaches it.
    QTest::newRow("top of the range")
        << kMax << QStringList{"2 context a=9223372036854775807",
                               "2 limit Settimana=9223372036854775807"};
}

void TestTransitionDetector::extremeThresholds()
{
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    QFETCH(qint64, threshold);
    QFETCH(QStringList, expected);
    TransitionDetector d;
    d.contextPct = threshold;
    d.limitPct = threshold;
    // The values go 0, bottom, top, bottom, 0. With the threshold at the top, 0 starts armed, the
    // top value fires at 2, and the later low values do not fire. The chat stays busy throughout,
    // so only context and limit can speak.
    const Script script{on(0, 0, {ctx(busy("a"), 0)}, {lim(kWeek, 0)}),
                        on(1, 1, {ctx(busy("a"), kMin)}, {lim(kWeek, kMin)}),
                        on(2, 2, {ctx(busy("a"), kMax)}, {lim(kWeek, kMax)}),
                        on(3, 3, {ctx(busy("a"), kMin)}, {lim(kWeek, kMin)}),
                        on(4, 4, {ctx(busy("a"), 0)}, {lim(kWeek, 0)})};
    // The top value must come through as a whole 64-bit number; a detour through double would
    // round it up to 9223372036854775808.
    QCOMPARE(run(d, script), expected);
}

QTEST_APPLESS_MAIN(TestTransitionDetector)
#include "tst_transitiondetector.moc"
