// The alert pipeline end to end: the real detector and preferences, the platform services
// replaced by recording fakes.
#include "SoundRig.h"

#include "alerts/Tones.h"
#include "alerts/TransitionDetector.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

// Feeds snapshots of chats and plan limits to a SoundCenter and checks what its fake services
// recorded: sounds played, phrases spoken, banners posted and questions about the window in front.
// Nearly all tests share one pattern. A first poll gives the detector a state to compare with, a
// second one brings the change, and the recordings are read afterwards. Each poll moves the rig's
// clock on by a second, so settle times, reminders and outages are counted in polls or by adding
// to the clock. A poll gives at most one sound, for the most urgent trigger, while banners go out
// for each chat or limit that changed.
class TestSoundCenter : public QObject {
    Q_OBJECT

private slots:
    void mostUrgentTriggerSoundsOnceWithEveryBanner()
    {
        SoundRig rig(eager({SoundEvent::Done, SoundEvent::Confirm}));
        // Chats seen for the first time are no change, whatever their state, so this poll stays
        // silent.
        rig.poll({chat("A", "working"), chat("B", "working"), chat("C", "working")});
        QVERIFY(rig.audio.plays.isEmpty());

        rig.poll({chat("A", "done"), chat("B", "needs_you", "confirm"), chat("C", "needs_you", "confirm")});
        // Three triggers but one sound: the two confirms outrank the done, and they share a single
        // tone.
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("tone:alert")});
        QCOMPARE(rig.audio.plays.first().volume, 0.7);
        QCOMPARE(rig.banners.posted.size(), 3);
        // Banners keep the order of the chats, not that of urgency. The request id joins the chat
        // and the event, which keeps the alerts of different chats apart.
        QCOMPARE(rig.banners.posted.at(0).requestId, QStringLiteral("A-done"));
        QCOMPARE(rig.banners.posted.at(1).requestId, QStringLiteral("B-confirm"));
        QCOMPARE(rig.banners.posted.at(2).requestId, QStringLiteral("C-confirm"));
        QCOMPARE(rig.banners.posted.at(1).link, QStringLiteral("https://example.org/chat/B"));
    }

    void spokenPhraseCountsTheOthers_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QString>("spoken");
        // The number spoken is the waiting chats less the one named: 3 waiting gives "altre 2". A
        // single other chat has its own wording, and none adds nothing.
        QTest::newRow("alone") << 1 << QStringLiteral("Permesso da dare: Chat 1");
        QTest::newRow("one more") << 2 << QStringLiteral("Permesso da dare: Chat 1, e un'altra chat");
        QTest::newRow("two more") << 3 << QStringLiteral("Permesso da dare: Chat 1, e altre 2 chat");
        QTest::newRow("four more") << 5 << QStringLiteral("Permesso da dare: Chat 1, e altre 4 chat");
    }
    void spokenPhraseCountsTheOthers()
    {
        QFETCH(int, waiting);
        QFETCH(QString, spoken);
        SoundPrefs p = eager({SoundEvent::Confirm, SoundEvent::Done});
        EventPrefs confirm = p.event(SoundEvent::Confirm);
        confirm.sound = QStringLiteral("voice");
        confirm.voice.clear(); // the default phrase
        // Multiplied by the general volume of 0.7, this gives the 0.35 expected below.
        confirm.volume = 0.5;
        p.setEvent(SoundEvent::Confirm, confirm);
        p.voiceId = QStringLiteral("it-IT/Italian");
        SoundRig rig(p);

        ChatSnaps before, after;
        for (int i = 1; i <= waiting; ++i) {
            before.append(chat(QString::number(i), "working"));
            after.append(chat(QString::number(i), "needs_you", "confirm"));
        }
        // A less urgent event from a chat listed first does not count among the others.
        before.prepend(chat("Z", "working"));
        // Z comes first in the list and also triggers, so it checks two things: that position does
        // not beat urgency, and that the count takes in only chats with the same event. With one
        // chat waiting there are two triggers, yet nothing is added to the phrase.
        after.prepend(chat("Z", "done"));
        rig.poll(before);
        rig.poll(after);
        QCOMPARE(rig.saidTexts(), QStringList{spoken});
        QCOMPARE(rig.speech.said.first().volume, 0.35);
        QCOMPARE(rig.speech.said.first().voiceId, QStringLiteral("it-IT/Italian"));
        QCOMPARE(rig.speech.said.first().language, rig.locale);
        // An event set to the voice speaks instead of playing a tone, not as well as it.
        QVERIFY(rig.audio.plays.isEmpty());
        // Whatever sounded before is cut short first.
        QVERIFY(rig.audio.stops >= 1);
        QVERIFY(rig.speech.stops >= 1);
    }

    void equalUrgencyGoesToTheFirst()
    {
        SoundPrefs p = eager({SoundEvent::Write});
        EventPrefs write = p.event(SoundEvent::Write);
        write.sound = QStringLiteral("voice");
        // The placeholders are filled from the chat that won: project "core" and title "Chat x",
        // not the "web" of the second one. The count of the others is added to the user's own
        // phrase too.
        write.voice = QStringLiteral("{progetto}: tocca a te su {titolo}");
        p.setEvent(SoundEvent::Write, write);
        SoundRig rig(p);
        rig.poll({chat("x", "working"), chat("y", "working", QString(), QStringLiteral("web"))});
        // needs_you without a kind of request is a Write; with "confirm" it becomes a Confirm.
        rig.poll({chat("x", "needs_you"), chat("y", "needs_you", QString(), QStringLiteral("web"))});
        QCOMPARE(rig.saidTexts(), QStringList{QStringLiteral("core: tocca a te su Chat x, e un'altra chat")});
    }

    void higherPriorityLaterInTheListWins()
    {
        // Limit (6) outranks context (5), which comes earlier in detector order.
        SoundPrefs p = eager({SoundEvent::Context, SoundEvent::Limit});
        SoundRig rig(p);
        ChatSnap c = chat("A", "working");
        c.ctx = 50;
        rig.poll({c}, {LimitSnap{QStringLiteral("Settimana"), 50}});
        // Both values climb in the same poll, context from 50 to 95 and the limit from 50 to 91,
        // so the two triggers compete for one sound.
        c.ctx = 95;
        rig.poll({c}, {LimitSnap{QStringLiteral("Settimana"), 91}});
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("system:Sosumi")});
        // Losing the sound does not cost the context alert its banner, and the banners stay in
        // detector order with context first.
        QCOMPARE(rig.banners.posted.size(), 2);
        QCOMPARE(rig.banners.posted.at(0).body, QStringLiteral("Chat A · core · contesto 95%"));
        QCOMPARE(rig.banners.posted.at(1).body, QStringLiteral("Settimana al 91 per cento"));
        // A plan limit belongs to no chat, so fixed names stand in for the chat id in both the
        // request and the thread.
        QCOMPARE(rig.banners.posted.at(1).requestId, QStringLiteral("varnel-limit"));
        QCOMPARE(rig.banners.posted.at(1).threadId, QStringLiteral("limit"));
    }

    void bannerTexts_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("chatId");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("project");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("reminder");
        QTest::addColumn<QString>("bannerTitle");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("requestId");
        QTest::addColumn<QString>("threadId");

        // The event travels through the table as an int; bannerTexts() turns it back.
        auto ev = [](SoundEvent e) { return int(e); };
        // A reminder changes the title but keeps the request id of the first alert, "c1-write".
        QTest::newRow("write reminder") << ev(SoundEvent::Write) << "c1" << "Refactor login" << "webapp" << -1
                                        << true << "Da scrivere (promemoria)" << "Refactor login · webapp"
                                        << "c1-write" << "c1";
        QTest::newRow("confirm") << ev(SoundEvent::Confirm) << "c1" << "Refactor login" << "webapp" << -1
                                 << false << "Da confermare" << "Refactor login · webapp" << "c1-confirm" << "c1";
        QTest::newRow("context") << ev(SoundEvent::Context) << "c2" << "Fix parser" << "core" << 92 << false
                                 << "Contesto quasi pieno" << "Fix parser · core · contesto 92%" << "c2-context"
                                 << "c2";
        // An empty project goes together with its separator, so no double dot is left in the body.
        QTest::newRow("context, no project") << ev(SoundEvent::Context) << "c2" << "Fix parser" << "" << 92
                                             << false << "Contesto quasi pieno" << "Fix parser · contesto 92%"
                                             << "c2-context" << "c2";
        QTest::newRow("done, no project") << ev(SoundEvent::Done) << "c3" << "Fix parser" << "" << -1 << false
                                          << "Conclusa" << "Fix parser" << "c3-done" << "c3";
        // Here the trigger's title is the name of the limit and moves into the body, while the
        // banner title is fixed.
        QTest::newRow("limit") << ev(SoundEvent::Limit) << "" << "Settimana" << "" << 91 << false
                               << "Limite del piano" << "Settimana al 91 per cento" << "varnel-limit" << "limit";
        QTest::newRow("offline") << ev(SoundEvent::Offline) << "" << "Servizio non raggiungibile" << "" << -1
                                 << false << "Servizio non raggiungibile" << "Il servizio di Varnel non risponde"
                                 << "varnel-offline" << "offline";
    }
    void bannerTexts()
    {
        QFETCH(int, event);
        QFETCH(QString, chatId);
        QFETCH(QString, title);
        QFETCH(QString, project);
        QFETCH(int, value);
        QFETCH(bool, reminder);
        Trigger t;
        t.event = SoundEvent(event);
        // An empty column stands for no chat at all, so the member stays unset instead of holding
        // an empty id.
        if (!chatId.isEmpty())
            t.chatId = chatId;
        t.title = title;
        t.project = project;
        // In the table -1 means that the event carries no number.
        if (value >= 0)
            t.value = value;
        t.reminder = reminder;
        // The texts depend on the trigger alone, so no rig or center is needed.
        const Banner b = AlertBanners::banner(t);
        QTEST(b.title, "bannerTitle");
        QTEST(b.body, "body");
        QTEST(b.requestId, "requestId");
        QTEST(b.threadId, "threadId");
    }

    // A chat on another machine names that machine beside its project, through the detector too.
    void bannerNamesTheMachine()
    {
        ChatSnap chat;
        chat.id = QStringLiteral("@devbox/c1");
        chat.title = QStringLiteral("Refactor login");
        chat.project = QStringLiteral("webapp");
        chat.machine = QStringLiteral("devbox");
        // Goes through the detector's own conversion, so a machine name lost between snapshot and
        // trigger would show here.
        Trigger t = TransitionDetector::trigger(SoundEvent::Confirm, chat);
        QCOMPARE(AlertBanners::banner(t).body, QStringLiteral("Refactor login · webapp · devbox"));
        // With no project the machine follows the title directly, again without an empty place
        // between them.
        t.project.clear();
        QCOMPARE(AlertBanners::banner(t).body, QStringLiteral("Refactor login · devbox"));
    }

    void limitBannerUsesTheDefaultPhraseNotTheUsersOwn()
    {
        SoundPrefs p = eager({SoundEvent::Limit});
        EventPrefs limit = p.event(SoundEvent::Limit);
        // The user's phrase holds no placeholder. Used in the banner, it would hide which limit is
        // meant and how full it is.
        limit.voice = QStringLiteral("Attenzione al limite");
        limit.sound = QStringLiteral("voice");
        p.setEvent(SoundEvent::Limit, limit);
        SoundRig rig(p);
        rig.poll({}, {LimitSnap{QStringLiteral("Sessione 5 ore"), 10}});
        // From 10 to 90 is already a crossing: 90 itself counts.
        rig.poll({}, {LimitSnap{QStringLiteral("Sessione 5 ore"), 90}});
        QCOMPARE(rig.banners.posted.size(), 1);
        QCOMPARE(rig.banners.posted.first().body, QStringLiteral("Sessione 5 ore al 90 per cento"));
        QCOMPARE(rig.saidTexts(), QStringList{QStringLiteral("Attenzione al limite")});
    }

    void remindersThroughThePipeline()
    {
        SoundPrefs p = eager({SoundEvent::Write});
        // One reminder at most, two minutes after the alert.
        p.repeatMinutes = 2;
        p.repeatMax = 1;
        SoundRig rig(p);
        rig.poll({chat("A", "working")});
        rig.poll({chat("A", "needs_you")});
        QCOMPARE(rig.banners.posted.size(), 1);
        QCOMPARE(rig.banners.posted.first().title, QStringLiteral("Da scrivere"));
        // 120 s is the two minutes set above, so the reminder is due at the next poll although the
        // state is the same.
        rig.clock += 120;
        rig.poll({chat("A", "needs_you")});
        QCOMPARE(rig.banners.posted.size(), 2);
        QCOMPARE(rig.banners.posted.last().title, QStringLiteral("Da scrivere (promemoria)"));
        // The same id as the first banner, so the reminder belongs to the same request.
        QCOMPARE(rig.banners.posted.last().requestId, QStringLiteral("A-write"));
        QCOMPARE(rig.playedIds(), (QStringList{QStringLiteral("tone:chime"), QStringLiteral("tone:chime")}));
        // Ten minutes would be time for five more reminders, but repeatMax is used up and the
        // count stays at 2.
        rig.clock += 600;
        rig.poll({chat("A", "needs_you")});
        QCOMPARE(rig.banners.posted.size(), 2);
    }

    // Each chat that may be in front waits for its own answer: the banner of a chat that is not
    // in front comes as soon as its answer does, the chat in front gets nothing, and the one sound
    // waits only while a more urgent alert is still undecided.
    void chatInFrontGetsNoAlert()
    {
        SoundRig rig(eager({SoundEvent::Confirm, SoundEvent::Write}));
        rig.poll({chatInWindow("A", 11, "working"), chatInWindow("B", 12, "working")});
        // Two changes in one poll, A the more urgent. Each chat has a window of its own, so two
        // separate questions go out and nothing is delivered until an answer comes.
        rig.poll({chatInWindow("A", 11, "needs_you", "confirm"), chatInWindow("B", 12, "needs_you")});
        QCOMPARE(rig.presence.asked.size(), 2);
        QCOMPARE(rig.presence.asked.at(0).target.kind, FocusTarget::Kind::X11);
        QCOMPARE(rig.presence.asked.at(0).target.window, 11u);
        QCOMPARE(rig.presence.asked.at(1).target.window, 12u);
        QVERIFY(rig.banners.posted.isEmpty());

        // The answers come in the reverse order of the questions on purpose; false means that the
        // chat is not in front.
        rig.presence.asked.at(1).answer(false);
        QCOMPARE(rig.banners.posted.size(), 1);
        QCOMPARE(rig.banners.posted.first().requestId, QStringLiteral("B-write"));
        // A's confirm, more urgent, may still be the one to sound.
        QVERIFY(rig.audio.plays.isEmpty());

        // A is in front, so its confirm drops out altogether. That settles the last open question,
        // and the sound passes to B's write, the best alert left.
        rig.presence.asked.at(0).answer(true);
        QCOMPARE(rig.banners.posted.size(), 1);
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("tone:chime")});
        // A second answer to the same question changes nothing.
        rig.presence.asked.at(1).answer(false);
        QCOMPARE(rig.banners.posted.size(), 1);
        QCOMPARE(rig.audio.plays.size(), 1);
    }

    void slowChatHoldsBackNothingLessUrgentWaitsFor_data()
    {
        QTest::addColumn<bool>("slowIsMoreUrgent");
        QTest::newRow("slow chat less urgent") << false;
        QTest::newRow("slow chat more urgent") << true;
    }
    void slowChatHoldsBackNothingLessUrgentWaitsFor()
    {
        QFETCH(bool, slowIsMoreUrgent);
        SoundRig rig(eager({SoundEvent::Confirm, SoundEvent::Write}));
        // S's terminal is slow to answer; P's link names no pane or window, so nothing is asked.
        const char *slowAsk = slowIsMoreUrgent ? "confirm" : "";
        const char *plainAsk = slowIsMoreUrgent ? "" : "confirm";
        rig.poll({chatInWindow("S", 7, "working"), chat("P", "working")});
        rig.poll({chatInWindow("S", 7, "needs_you", slowAsk), chat("P", "needs_you", plainAsk)});
        QCOMPARE(rig.presence.asked.size(), 1);
        // P has nothing to ask about, so its banner goes out in both rows without waiting for S.
        QCOMPARE(rig.banners.posted.size(), 1);
        QCOMPARE(rig.banners.posted.first().requestId, slowIsMoreUrgent ? QStringLiteral("P-write")
                                                                        : QStringLiteral("P-confirm"));
        // If P has the confirm, nothing S answers can outrank it and it sounds at once. If S has
        // it, P's write must wait, or the poll might sound twice.
        QCOMPARE(rig.playedIds(), slowIsMoreUrgent ? QStringList() : QStringList{QStringLiteral("tone:alert")});

        // S is not in front. Its banner follows in both rows, but it sounds only where it holds
        // the confirm.
        rig.presence.asked.first().answer(false);
        QCOMPARE(rig.banners.posted.size(), 2);
        QCOMPARE(rig.banners.posted.last().requestId, slowIsMoreUrgent ? QStringLiteral("S-confirm")
                                                                       : QStringLiteral("S-write"));
        // Still one sound for the poll: the most urgent.
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("tone:alert")});
    }

    void onlyAlertsAboutToFireAreAsked()
    {
        SoundPrefs p = eager({SoundEvent::Write, SoundEvent::Limit});
        // Without a banner a Write can still sound, so later in this test it is an alert worth
        // asking about.
        p.events[QStringLiteral("write")].banner = false;
        SoundRig rig(p);
        const LimitSnaps low{LimitSnap{QStringLiteral("Settimana"), 10}};
        const LimitSnaps high{LimitSnap{QStringLiteral("Settimana"), 95}};
        // Done is off with no banner: nothing to deliver, nothing asked. The plan limit concerns
        // no chat.
        rig.poll({chatInWindow("A", 3, "working")}, low);
        // A is done and the limit jumps from 10 to 95. Only the limit has something to deliver,
        // and it has no window to ask for.
        rig.poll({chatInWindow("A", 3, "done")}, high);
        QVERIFY(rig.presence.asked.isEmpty());
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("system:Sosumi")});

        // The switch off: nobody is asked and the alert goes at once, as it always did.
        p.skipChatInFront = false;
        rig.center->setPrefs(p);
        // The limit stays at 95: a level already announced is no new crossing, so A's write is the
        // only alert.
        rig.poll({chatInWindow("A", 3, "needs_you")}, high);
        QVERIFY(rig.presence.asked.isEmpty());
        QCOMPARE(rig.playedIds(), (QStringList{QStringLiteral("system:Sosumi"), QStringLiteral("tone:chime")}));

        // A link that fails its checks names nothing to ask about.
        p.skipChatInFront = true;
        rig.center->setPrefs(p);
        ChatSnap odd = chat("B", "working");
        // The link has the right scheme and names a pane ("%25" is an encoded "%"), but a socket
        // path like this one is not accepted.
        odd.link = QStringLiteral("varnel-focus://tmux?socket=/etc/passwd&pane=%251");
        // B is new here, so this poll only records its state.
        rig.poll({odd}, high);
        odd.state = QStringLiteral("needs_you");
        rig.poll({odd}, high);
        QVERIFY(rig.presence.asked.isEmpty());
        // The limit, A's write and B's write. A link that cannot be used costs the question, not
        // the alert.
        QCOMPARE(rig.audio.plays.size(), 3);
    }

    // A reminder for the chat in front is skipped, but the detector counts it: once the user looks
    // away the next one comes on time.
    void remindersSkipTheChatInFront()
    {
        SoundPrefs p = eager({SoundEvent::Write});
        p.repeatMinutes = 2;
        SoundRig rig(p);
        rig.poll({chatInWindow("A", 5, "working")});
        rig.poll({chatInWindow("A", 5, "needs_you")});
        QCOMPARE(rig.presence.asked.size(), 1);
        // In front at the first alert, so neither sound nor banner; the two minutes to the next
        // reminder run all the same.
        rig.presence.asked.last().answer(true);
        rig.clock += 120;
        rig.poll({chatInWindow("A", 5, "needs_you")});
        QCOMPARE(rig.presence.asked.size(), 2);
        // This reminder is skipped too, and the next two minutes are counted from it.
        rig.presence.asked.last().answer(true);
        QVERIFY(rig.banners.posted.isEmpty());
        QVERIFY(rig.audio.plays.isEmpty());

        rig.clock += 60;
        rig.poll({chatInWindow("A", 5, "needs_you")});
        QCOMPARE(rig.presence.asked.size(), 2); // not due yet
        // The second half of the interval: 60 + 60 s since the skipped reminder makes the third
        // question due.
        rig.clock += 60;
        rig.poll({chatInWindow("A", 5, "needs_you")});
        QCOMPARE(rig.presence.asked.size(), 3);
        rig.presence.asked.last().answer(false);
        QCOMPARE(rig.banners.posted.size(), 1);
        // What finally gets through is a reminder and says so, although the user was never shown
        // the first alert.
        QCOMPARE(rig.banners.posted.first().title, QStringLiteral("Da scrivere (promemoria)"));
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("tone:chime")});
    }

    // An answer that arrives after the sound center has gone finds nobody.
    void lateAnswerAfterTheCenterWent()
    {
        SoundRig rig(eager({SoundEvent::Write}));
        rig.poll({chatInWindow("A", 5, "working")});
        rig.poll({chatInWindow("A", 5, "needs_you")});
        QCOMPARE(rig.presence.asked.size(), 1);
        // The question is still open at this point. The callback held by the fake outlives the
        // center, so it has to find out by itself that the center is gone.
        rig.center.reset();
        rig.presence.asked.first().answer(false);
        QVERIFY(rig.banners.posted.isEmpty());
        QVERIFY(rig.audio.plays.isEmpty());
    }

    void detectorIsTunedFromThePreferences()
    {
        // Default settle of 3 s: the change counts at the fourth poll.
        SoundRig rig;
        rig.poll({chat("A", "working")});
        // The change is seen at the first of these polls; the three fall 0, 1 and 2 s after it,
        // still short of the settle time. The poll that follows is at 3 s.
        for (int i = 0; i < 3; ++i)
            rig.poll({chat("A", "needs_you", "confirm")});
        QVERIFY(rig.audio.plays.isEmpty());
        rig.poll({chat("A", "needs_you", "confirm")});
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("tone:alert")});
        // Banners are off by default.
        QVERIFY(rig.banners.posted.isEmpty());
    }

    // No poll after the change: the state settles and sounds at its own instant, the same
    // snapshots fed again by the sound center itself.
    void aSettledStateSoundsWithoutAnotherPoll()
    {
        SoundPrefs p;
        p.settle = 1;
        SoundRig rig(p);
        rig.poll({chat("A", "working")});
        rig.poll({chat("A", "needs_you", "confirm")});
        QVERIFY(rig.audio.plays.isEmpty());
        // The rig's clock has moved on by the settle time already (a second per poll); the sound
        // center's own feed comes once that second has passed for its timer.
        QTRY_COMPARE_WITH_TIMEOUT(rig.playedIds(), QStringList{QStringLiteral("tone:alert")}, 20000);
    }

    // Chats that change within the same short moment, a read or two apart, sound once, for the
    // most urgent; a later, more urgent one takes over, and a moment later everything sounds.
    void oneMomentSoundsOnceForTheMostUrgent_data()
    {
        QTest::addColumn<QStringList>("reads"); // "<A's state> <B's state>" at each read after both worked
        QTest::addColumn<double>("apart");       // seconds between reads
        QTest::addColumn<QStringList>("played");
        const QString confirm = QStringLiteral("tone:alert");
        const QString done = SoundEvents::defaultSound(SoundEvent::Done);
        // A's confirm has just sounded when B's done arrives 50 ms later. Being less urgent, it
        // stays silent.
        QTest::newRow("the less urgent just after")
            << QStringList{"needs_you working", "needs_you done"} << 0.05 << QStringList{confirm};
        // The other way round, the done has sounded already and cannot be taken back, so the
        // confirm sounds over it and both are recorded.
        QTest::newRow("the more urgent just after")
            << QStringList{"working done", "needs_you done"} << 0.05 << QStringList{done, confirm};
        // With a full second between the reads the moment has passed, and even the less urgent
        // done gets its own sound.
        QTest::newRow("a moment later") << QStringList{"needs_you working", "needs_you done"} << 1.0
                                        << QStringList{confirm, done};
    }
    void oneMomentSoundsOnceForTheMostUrgent()
    {
        QFETCH(QStringList, reads);
        QFETCH(double, apart);
        SoundPrefs p = eager({SoundEvent::Confirm, SoundEvent::Done});
        // Settling would merge or delay reads only 50 ms apart, so it is switched off.
        p.settle = 0;
        SoundRig rig(p);
        rig.poll({chat("A", "working"), chat("B", "working")});
        for (const QString &read : reads) {
            const QStringList st = read.split(QLatin1Char(' '));
            // A waiting chat always gets "confirm" here, so the table needs only the two states.
            const auto one = [](const QString &id, const QString &state) {
                return state == QLatin1String("needs_you") ? chat(id, state, QStringLiteral("confirm")) : chat(id, state);
            };
            // Calls the center directly because poll() would add its own second and push the reads
            // out of the same moment.
            rig.center->handle(true, {one(QStringLiteral("A"), st.at(0)), one(QStringLiteral("B"), st.at(1))}, {});
            rig.clock += apart;
        }
        QTEST(rig.playedIds(), "played");
    }

    void desktopAppInFrontMutesPerChatSounds_data()
    {
        QTest::addColumn<QString>("front");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QStringList>("played");
        // The limit concerns no chat, so it sounds whichever application is in front.
        const QStringList onlyLimit{QStringLiteral("system:Sosumi")};
        const QStringList both{QStringLiteral("tone:alert"), QStringLiteral("system:Sosumi")};
        // The application in front is known by a different kind of name on each platform, and both
        // have to be recognised.
        QTest::newRow("macOS bundle") << "com.anthropic.claudefordesktop" << true << onlyLimit;
        QTest::newRow("X11 class") << "Claude" << true << onlyLimit;
        QTest::newRow("mute off") << "Claude" << false << both;
        QTest::newRow("other app") << "org.gnome.Terminal" << true << both;
        // An empty name means that no application is known to be in front, and that must not mute.
        QTest::newRow("nothing in front") << "" << true << both;
    }
    void desktopAppInFrontMutesPerChatSounds()
    {
        QFETCH(QString, front);
        QFETCH(bool, mute);
        SoundPrefs p = eager({SoundEvent::Confirm, SoundEvent::Limit});
        p.muteWhenClaudeFront = mute;
        SoundRig rig(p);
        rig.front.appId = front;
        rig.poll({chat("A", "working")}, {LimitSnap{QStringLiteral("Settimana"), 10}});
        // Separate polls so each sounds on its own.
        rig.poll({chat("A", "needs_you", "confirm")}, {LimitSnap{QStringLiteral("Settimana"), 10}});
        rig.poll({chat("A", "needs_you", "confirm")}, {LimitSnap{QStringLiteral("Settimana"), 95}});
        QTEST(rig.playedIds(), "played");
        // The banners show all the same.
        QCOMPARE(rig.banners.posted.size(), 2);
    }

    void bannersOnlyWhileAllowed()
    {
        SoundRig rig(eager({SoundEvent::Confirm}));
        QCOMPARE(rig.center->banners().status(), QStringLiteral("allowed"));
        rig.banners.permission = BannerPermission::Unknown;
        QSignalSpy changed(&rig.center->banners(), &AlertBanners::statusChanged);
        // Changing the fake's permission tells nobody; the center learns of it when it asks again,
        // and announces the change once.
        rig.center->banners().refreshStatus();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rig.center->banners().status(), QStringLiteral("unknown"));
        rig.poll({chat("A", "working")});
        rig.poll({chat("A", "needs_you", "confirm")});
        // Unknown is treated like a refusal as far as banners go. The sound does not depend on the
        // permission.
        QVERIFY(rig.banners.posted.isEmpty());
        QCOMPARE(rig.playedIds().size(), 1);

        // A notification server showing up later is noticed.
        rig.banners.permission = BannerPermission::Allowed;
        // Here the news comes from the platform through the callback, with no refreshStatus() from
        // the test.
        rig.banners.onPermissionChanged();
        QCOMPARE(rig.center->banners().status(), QStringLiteral("allowed"));
        rig.banners.permission = BannerPermission::Denied;
        rig.center->banners().refreshStatus();
        QCOMPARE(rig.center->banners().status(), QStringLiteral("denied"));
        rig.center->banners().request();
        // One request reaches the platform, and the status follows its outcome without another
        // refresh.
        QCOMPARE(rig.banners.requests, 1);
        QCOMPARE(rig.center->banners().status(), QStringLiteral("allowed"));
    }

    void silencedAlertsKeepTheDetectorCurrent_data()
    {
        QTest::addColumn<bool>("disable");
        QTest::newRow("switched off") << true;
        QTest::newRow("snoozed") << false;
    }
    void silencedAlertsKeepTheDetectorCurrent()
    {
        QFETCH(bool, disable);
        SoundRig rig(eager({SoundEvent::Confirm}));
        // The state before the silence; what matters is that the change to needs_you falls inside
        // it.
        rig.poll({chat("A", "working")});
        if (disable) {
            SoundPrefs p = rig.center->prefs();
            p.enabled = false;
            rig.center->setPrefs(p);
        } else {
            // The argument is in minutes, far longer than the few seconds these polls take.
            rig.center->snooze(30);
        }
        // Nothing may be heard, but the detector must still take in the new state. If it were
        // skipped, the chat would look freshly changed once the sounds are back.
        rig.poll({chat("A", "needs_you", "confirm")});
        QVERIFY(rig.audio.plays.isEmpty());
        QVERIFY(rig.banners.posted.isEmpty());

        // Clears both kinds of silence, so the two rows share the rest of the test.
        SoundPrefs p = rig.center->prefs();
        p.enabled = true;
        p.snoozeUntil = 0;
        rig.center->setPrefs(p);
        // The chat is still waiting: nothing new happened, nothing sounds late.
        rig.poll({chat("A", "needs_you", "confirm")});
        QVERIFY(rig.audio.plays.isEmpty());
        // Leaving the waiting state and coming back is a new change, and it sounds as usual.
        rig.poll({chat("A", "working")});
        rig.poll({chat("A", "needs_you", "confirm")});
        QCOMPARE(rig.playedIds().size(), 1);
    }

    void outageIsAnnouncedAfterTenSeconds()
    {
        SoundRig rig(eager({SoundEvent::Offline}));
        rig.poll({chat("A", "working")});
        // The outage starts at the first failed poll, so these ten fall 0 to 9 s after it; the
        // eleventh is the one at 10 s.
        for (int i = 0; i < 10; ++i)
            rig.poll({}, {}, false);
        QVERIFY(rig.audio.plays.isEmpty());
        rig.poll({}, {}, false);
        QCOMPARE(rig.playedIds(), QStringList{QStringLiteral("system:Basso")});
        QCOMPARE(rig.banners.posted.size(), 1);
        QCOMPARE(rig.banners.posted.first().requestId, QStringLiteral("varnel-offline"));
        QCOMPARE(rig.banners.posted.first().body, QStringLiteral("Il servizio di Varnel non risponde"));
        // There is no chat to open, so a click has nowhere to go.
        QVERIFY(rig.banners.posted.first().link.isEmpty());
    }

    void playSoundAndItsFallback_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QStringList>("candidates");
        // The player is given a list to try in order, the sound asked for first and its fallback
        // after it.
        QTest::newRow("tone") << "tone:soft" << "tone:chime" << QStringList{"tone:soft", "tone:chime"};
        // A tone is not looked up beforehand, so even an unknown name stays in the list; its data
        // is what Tones::wav() gives for that name.
        QTest::newRow("unknown tone is the chime") << "tone:whatever" << "tone:alert"
                                                   << QStringList{"tone:whatever", "tone:alert"};
        QTest::newRow("system") << "system:Glass" << "tone:chime" << QStringList{"system:Glass", "tone:chime"};
        // A sound that cannot be found is left out, and the fallback moves up to first place.
        QTest::newRow("missing system sound") << "system:Frog" << "system:Glass" << QStringList{"system:Glass"};
        QTest::newRow("custom file") << "file:Ding.wav" << "tone:alert" << QStringList{"file:Ding.wav", "tone:alert"};
        QTest::newRow("deleted custom file") << "file:Gone.wav" << "tone:alert" << QStringList{"tone:alert"};
        // A name that leads out of the sounds folder is dropped like a missing file.
        QTest::newRow("outside the folder") << "file:../settings.ini" << "tone:alert" << QStringList{"tone:alert"};
        QTest::newRow("unknown scheme") << "beep" << "system:Glass" << QStringList{"system:Glass"};
        // With no candidate left the player is not called at all.
        QTest::newRow("nothing playable") << "beep" << "system:Frog" << QStringList{};
        // The same id twice is listed once, as there is no sense in trying it again.
        QTest::newRow("fallback is the sound") << "tone:low" << "tone:low" << QStringList{"tone:low"};
    }
    void playSoundAndItsFallback()
    {
        QFETCH(QString, id);
        QFETCH(QString, fallback);
        QFETCH(QStringList, candidates);
        SoundRig rig;
        const QString glass = rig.dir.filePath(QStringLiteral("complete.oga"));
        // An empty file is enough: the center looks at whether it exists, and the fake player
        // decodes nothing. The temporary QFile closes it at once.
        QFile(glass).open(QIODevice::WriteOnly);
        rig.system.sounds.insert(QStringLiteral("Glass"), glass);
        QDir().mkpath(rig.center->files().customDir());
        QFile(rig.center->files().customDir() + QStringLiteral("/Ding.wav")).open(QIODevice::WriteOnly);

        rig.center->playSound(id, fallback, 0.4);
        // Both are stopped exactly once, even when nothing playable is left afterwards.
        QCOMPARE(rig.speech.stops, 1);
        QCOMPARE(rig.audio.stops, 1);
        if (candidates.isEmpty()) {
            QVERIFY(rig.audio.plays.isEmpty());
            return;
        }
        QCOMPARE(rig.audio.plays.size(), 1);
        QStringList ids;
        for (const SoundSource &s : rig.audio.plays.first().candidates) {
            ids.append(s.id);
            // Tones are generated and travel as data in memory; system and custom sounds travel as
            // a path, which must be a real file.
            if (s.id.startsWith(QLatin1String("tone:")))
                QCOMPARE(s.data, Tones::wav(s.id));
            else
                QVERIFY(QFileInfo(s.path).isFile());
        }
        QCOMPARE(ids, candidates);
        QCOMPARE(rig.audio.plays.first().volume, 0.4);
    }

    void volumeIsCapped_data()
    {
        QTest::addColumn<double>("general");
        QTest::addColumn<double>("own");
        QTest::addColumn<double>("played");
        // General and own volume are multiplied: 0.5 × 0.5 = 0.25.
        QTest::newRow("product") << 0.5 << 0.5 << 0.25;
        // The product 2.0 × 1.0 is held to 1.0, and the negative one in the next row to 0.0.
        QTest::newRow("capped") << 2.0 << 1.0 << 1.0;
        QTest::newRow("negative") << -0.5 << 1.0 << 0.0;
        QTest::newRow("silent") << 0.0 << 1.0 << 0.0;
    }
    void volumeIsCapped()
    {
        QFETCH(double, general);
        QFETCH(double, own);
        SoundPrefs p;
        p.volume = general;
        EventPrefs ep = p.event(SoundEvent::Write);
        ep.volume = own;
        p.setEvent(SoundEvent::Write, ep);
        SoundRig rig(p);
        rig.center->preview(SoundEvent::Write);
        // The player is called even at volume zero; silence is left to the volume.
        QCOMPARE(rig.audio.plays.size(), 1);
        QTEST(rig.audio.plays.first().volume, "played");
    }

    void previewIgnoresTheSwitches_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<QString>("spoken");
        // The preview makes up its own chat, and for context and limit a value of 91, since
        // nothing real has triggered.
        QTest::newRow("confirm") << int(SoundEvent::Confirm) << "Permesso da dare: Chat di prova";
        QTest::newRow("context") << int(SoundEvent::Context) << "Contesto al 91 per cento: Chat di prova";
        QTest::newRow("limit") << int(SoundEvent::Limit) << "Sessione 5 ore al 91 per cento";
        QTest::newRow("offline") << int(SoundEvent::Offline) << "Il servizio di Varnel non risponde";
    }
    void previewIgnoresTheSwitches()
    {
        QFETCH(int, event);
        SoundPrefs p;
        // Three switches are against it: the general one, a snooze still running, and below each
        // event's own. A preview is a direct request and passes them all.
        p.enabled = false;
        p.snoozeUntil = 4e9;
        for (SoundEvent e : SoundEvents::allCases()) {
            EventPrefs ep = p.event(e);
            ep.on = false;
            ep.banner = true;
            ep.sound = QStringLiteral("voice");
            // An empty phrase falls back to the event's default one, which is what the table
            // expects.
            ep.voice.clear();
            p.setEvent(e, ep);
        }
        SoundRig rig(p);
        rig.center->preview(SoundEvent(event));
        // value(0) gives an empty string if nothing was said, so a failure is reported and not a
        // crash.
        QTEST(rig.saidTexts().value(0), "spoken");
        // Banners are switched on for each event above, yet a preview is for the ear only.
        QVERIFY(rig.banners.posted.isEmpty());
    }

    void preferencesAreSavedAndAnnounced()
    {
        SoundRig rig;
        QSignalSpy changed(rig.center.get(), &SoundCenter::prefsChanged);
        QVERIFY(!rig.settings->contains(QStringLiteral("soundPrefs")));
        // Equal to what is already in force, so it is neither stored nor announced.
        rig.center->setPrefs(SoundPrefs());
        QCOMPARE(changed.size(), 0);
        QVERIFY(!rig.settings->contains(QStringLiteral("soundPrefs")));

        SoundPrefs p;
        p.volume = 0.3;
        p.voiceId = QStringLiteral("it-IT/Italian");
        rig.center->setPrefs(p);
        QCOMPARE(changed.size(), 1);
        const QByteArray stored = rig.settings->value(QStringLiteral("soundPrefs")).toByteArray();
        QCOMPARE(SoundPrefs::fromJson(stored), std::optional<SoundPrefs>(p));

        // The next run starts from what was saved.
        rig.make();
        QCOMPARE(rig.center->prefs(), p);
        QVERIFY(rig.center->active());

        // Something else in the store is not ours to trust: defaults.
        rig.settings->setValue(QStringLiteral("soundPrefs"), QByteArray("{\"volume\":\"loud\"}"));
        rig.make();
        QCOMPARE(rig.center->prefs(), SoundPrefs());

        // The snooze commands go through the same door.
        QSignalSpy again(rig.center.get(), &SoundCenter::prefsChanged);
        rig.center->snooze(30);
        rig.center->unsnooze();
        // One signal for setting the snooze and one for lifting it: both change the preferences.
        QCOMPARE(again.size(), 2);
    }

    void snoozeCommands()
    {
        SoundRig rig;
        QCOMPARE(rig.center->snoozeText(), std::nullopt);
        rig.center->snooze(30);
        // 30 × 60 = 1800 s, which from 10:00 gives the 10:30 in the text.
        QCOMPARE(rig.center->prefs().snoozeUntil, rig.clock + 1800);
        QCOMPARE(rig.center->snoozeText(), std::optional<QString>(QStringLiteral("Silenziati fino alle 10:30")));
        rig.center->snoozeUntilMorning();
        // Tuesday 10:00 → Wednesday 08:00.
        QCOMPARE(rig.center->prefs().snoozeUntil, rig.clock + 22 * 3600);
        QCOMPARE(rig.center->snoozeText(),
                 std::optional<QString>(QStringLiteral("Silenziati fino alle mercoledì 08:00")));
        // Exactly at the end: the snooze is over from that second on, not from the one after.
        rig.clock += 22 * 3600;
        QCOMPARE(rig.center->snoozeText(), std::nullopt);
        rig.center->unsnooze();
        // Zero is the value for no snooze.
        QCOMPARE(rig.center->prefs().snoozeUntil, 0.0);
    }

    void bannerClickOpensValidLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opened");
        // Whether a link opens depends on its being a well-formed address with a scheme, and not
        // on a web scheme: the editor link below opens as well.
        QTest::newRow("web") << "https://example.org/chat/1" << true;
        QTest::newRow("editor") << "vscode://file/home/u/p" << true;
        QTest::newRow("no scheme") << "just words" << false;
        // A space in the host and "%zz", which is no hexadecimal escape, make this an invalid
        // address.
        QTest::newRow("broken") << "http://exa mple.org/%zz" << false;
    }
    void bannerClickOpensValidLinks()
    {
        QFETCH(QString, link);
        QFETCH(bool, opened);
        SoundRig rig;
        rig.banners.click(link);
        // The rig records the address instead of opening it.
        QCOMPARE(rig.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(rig.opened.first().toString(), link);
        // After the sound center is gone, a click is harmless.
        rig.center.reset();
        // The fake still holds the click callback, which must notice by itself that the center has
        // gone.
        rig.banners.click(link);
    }

    void voicesAreSortedTheUsersLanguageFirst()
    {
        SoundRig rig;
        auto v = [](const char *lang, const char *name) {
            // The id is language and name joined, so the expected list shows both sort keys.
            return SpeechVoice{QString::fromLatin1(lang) + QLatin1Char('/') + QLatin1String(name),
                               QString::fromLatin1(name), QString::fromLatin1(lang)};
        };
        // Out of order on purpose, with two Italian territories and two names within it-IT.
        rig.speech.installed = {v("en-US", "b"), v("it-IT", "z"), v("de-DE", "a"), v("it-CH", "a"),
                                v("en-GB", "a"), v("it-IT", "Italian")};
        QStringList ids;
        for (const SpeechVoice &s : rig.center->voices().list())
            ids.append(s.id);
        // The language counts without its territory, so it-CH is among the first along with it-IT.
        // Within each group the order is by language tag and then by name: "Italian" before "z",
        // en-GB before en-US.
        QCOMPARE(ids, (QStringList{"it-CH/a", "it-IT/Italian", "it-IT/z", "de-DE/a", "en-GB/a", "en-US/b"}));
    }
};

// No window is needed because the platform services are fakes. The core application still provides
// the event loop that the settle timer test waits on.
QTEST_GUILESS_MAIN(TestSoundCenter)
#include "tst_soundcenter.moc"
