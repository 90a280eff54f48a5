/*
 * Pins the vocabulary of alert events and the rules that lead from a chat's state to one of them.
 * Fixed lists hold the event names, their order, urgency, defaults and some texts, so a change to
 * those must be made here too. Two tables then follow the path of a chat: its state and ask give a
 * category, and a pair of categories gives an event or none. The tests share no state.
 */
#include "alerts/ChatCategory.h"
#include "alerts/SoundEvent.h"
#include "alerts/TransitionDetector.h"

#include <QTest>

#include <algorithm>

// Qt Test runs the private slots and feeds each one from the slot of the same name ending in
// _data, where there is one. QFETCH finds a column by the variable's name, so the two must agree
// in name and type.
class TestSoundEvent : public QObject
{
    Q_OBJECT

private slots:
    void rawValuesRoundTrip();
    void fromRawRejects_data();
    void fromRawRejects();
    void urgencyOrder();
    void perChatAndDefaultOn();
    void accentedTextsSurviveEncoding();
    void category_data();
    void category();
    void transitionTable_data();
    void transitionTable();
};

void TestSoundEvent::rawValuesRoundTrip()
{
    const QStringList expected = {QStringLiteral("confirm"), QStringLiteral("write"),
                                  QStringLiteral("done"),    QStringLiteral("started"),
                                  QStringLiteral("appeared"), QStringLiteral("closed"),
                                  QStringLiteral("context"), QStringLiteral("limit"),
                                  QStringLiteral("offline")};
    QStringList raws;
    // The loop also fixes the order of allCases, which the expected lists further down rely on.
    for (SoundEvent e : SoundEvents::allCases()) {
        raws.append(SoundEvents::rawValue(e));
        QCOMPARE(SoundEvents::fromRaw(SoundEvents::rawValue(e)), std::optional<SoundEvent>(e));
    }
    QCOMPARE(raws, expected);
}

void TestSoundEvent::fromRawRejects_data()
{
    // The match is exact: no case folding, no trimming, and a category's text is not taken for an
    // event.
    QTest::addColumn<QString>("raw");
    QTest::newRow("capitalised") << QStringLiteral("Confirm");
    QTest::newRow("empty") << QString();
    QTest::newRow("padded") << QStringLiteral(" write");
    QTest::newRow("category word, not an event") << QStringLiteral("busy");
}

void TestSoundEvent::fromRawRejects()
{
    QFETCH(QString, raw);
    QVERIFY(!SoundEvents::fromRaw(raw).has_value());
}

void TestSoundEvent::urgencyOrder()
{
    QList<SoundEvent> byUrgency = SoundEvents::allCases();
    // A stable sort leaves equal priorities in the order of allCases, so the joined text alone
    // could hide a tie.
    std::stable_sort(byUrgency.begin(), byUrgency.end(), [](SoundEvent a, SoundEvent b) {
        return SoundEvents::priority(a) > SoundEvents::priority(b);
    });
    QStringList raws;
    for (SoundEvent e : byUrgency)
        raws.append(SoundEvents::rawValue(e));
    QCOMPARE(raws.join(QLatin1Char(' ')),
             QStringLiteral("confirm write offline limit context done started appeared closed"));
    // Ties would make the pick depend on trigger order in surprising ways; there are none.
    QSet<int> priorities;
    for (SoundEvent e : SoundEvents::allCases())
        priorities.insert(SoundEvents::priority(e));
    // Equal priorities collapse in the set: two events sharing one would leave eight values for
    // nine events.
    QCOMPARE(priorities.size(), SoundEvents::allCases().size());
}

void TestSoundEvent::perChatAndDefaultOn()
{
    QStringList notPerChat, onByDefault;
    // Both lists fill in the order of allCases, so the expected names must follow it too.
    for (SoundEvent e : SoundEvents::allCases()) {
        if (!SoundEvents::perChat(e))
            notPerChat.append(SoundEvents::rawValue(e));
        if (SoundEvents::defaultOn(e))
            onByDefault.append(SoundEvents::rawValue(e));
    }
    QCOMPARE(notPerChat, QStringList({QStringLiteral("limit"), QStringLiteral("offline")}));
    QCOMPARE(onByDefault, QStringList({QStringLiteral("confirm"), QStringLiteral("write")}));
    QCOMPARE(SoundEvents::defaultSound(SoundEvent::Confirm), QStringLiteral("tone:alert"));
    QCOMPARE(SoundEvents::defaultSound(SoundEvent::Offline), QStringLiteral("system:Basso"));
}

void TestSoundEvent::accentedTextsSurviveEncoding()
{
    // The two escaped bytes are the UTF-8 form of è, spelled out so that the check doesn't depend
    // on how the compiler reads the source.
    QCOMPARE(SoundEvents::detail(SoundEvent::Write),
             QString::fromUtf8("Il turno \xC3\xA8 finito e tocca a te scrivere"));
    QCOMPARE(SoundEvents::detail(SoundEvent::Appeared),
             QStringLiteral("Compare una chat che prima non c'era"));
    QCOMPARE(SoundEvents::title(SoundEvent::Context), QStringLiteral("Contesto quasi pieno"));
    QCOMPARE(SoundEvents::defaultVoice(SoundEvent::Context),
             QStringLiteral("Contesto al {valore} per cento: {titolo}"));
}

void TestSoundEvent::category_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("ask");
    QTest::addColumn<QString>("expected");
    QTest::newRow("needs_you confirm") << "needs_you" << "confirm" << "confirm";
    QTest::newRow("needs_you no ask") << "needs_you" << "" << "write";
    QTest::newRow("needs_you choice") << "needs_you" << "choice" << "write";
    QTest::newRow("needs_you Confirm is case-sensitive") << "needs_you" << "Confirm" << "write";
    QTest::newRow("working") << "working" << "" << "busy";
    // The ask counts only together with needs_you; here it changes nothing.
    QTest::newRow("waiting, even asking") << "waiting" << "confirm" << "busy";
    QTest::newRow("done") << "done" << "" << "done";
    QTest::newRow("empty state") << "" << "" << "done";
    // An unknown state falls through to done, and so does a known one in the wrong case, as the
    // next row shows.
    QTest::newRow("unknown word") << "paused" << "" << "done";
    QTest::newRow("Working is not working") << "Working" << "" << "done";
    QTest::newRow("closed whatever ask") << "closed" << "confirm" << "closed";
}

void TestSoundEvent::category()
{
    QFETCH(QString, state);
    QFETCH(QString, ask);
    QFETCH(QString, expected);
    ChatSnap chat;
    chat.id = QStringLiteral("a");
    chat.state = state;
    chat.ask = ask;
    // The leading :: is needed, since the slot of the same name hides the free function inside
    // this class.
    QCOMPARE(categoryText(::category(chat)), expected);
}

void TestSoundEvent::transitionTable_data()
{
    // The categories travel as int and are cast back in the test, so the enum needs no meta-type
    // declaration.
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expected"); // empty: no event

    const QList<ChatCategory> cats = {ChatCategory::Closed, ChatCategory::Confirm,
                                      ChatCategory::Write, ChatCategory::Busy, ChatCategory::Done};
    // Only the rows that raise something; every other pair must raise nothing.
    const QHash<QString, QString> raising = {
        {QStringLiteral("closed>confirm"), QStringLiteral("confirm")},
        {QStringLiteral("confirm>confirm"), QStringLiteral("confirm")},
        {QStringLiteral("write>confirm"), QStringLiteral("confirm")},
        {QStringLiteral("busy>confirm"), QStringLiteral("confirm")},
        {QStringLiteral("done>confirm"), QStringLiteral("confirm")},
        {QStringLiteral("closed>write"), QStringLiteral("write")},
        {QStringLiteral("confirm>write"), QStringLiteral("write")},
        {QStringLiteral("write>write"), QStringLiteral("write")},
        {QStringLiteral("busy>write"), QStringLiteral("write")},
        {QStringLiteral("done>write"), QStringLiteral("write")},
        {QStringLiteral("closed>closed"), QStringLiteral("closed")},
        {QStringLiteral("confirm>closed"), QStringLiteral("closed")},
        {QStringLiteral("write>closed"), QStringLiteral("closed")},
        {QStringLiteral("busy>closed"), QStringLiteral("closed")},
        {QStringLiteral("done>closed"), QStringLiteral("closed")},
        {QStringLiteral("done>busy"), QStringLiteral("started")},
        {QStringLiteral("write>busy"), QStringLiteral("started")},
        {QStringLiteral("busy>done"), QStringLiteral("done")},
    };
    // All 25 pairs become rows, 18 of them found in the table. For a pair missing there value()
    // gives an empty string: confirm>busy expects no event, while write>busy expects started.
    for (ChatCategory from : cats) {
        for (ChatCategory to : cats) {
            const QString name = categoryText(from) + QLatin1Char('>') + categoryText(to);
            QTest::newRow(qPrintable(name)) << int(from) << int(to) << raising.value(name);
        }
    }
}

void TestSoundEvent::transitionTable()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, expected);
    const auto ev = TransitionDetector::event(ChatCategory(from), ChatCategory(to));
    // No event becomes an empty string, which can't be mistaken for a raw value, as none of those
    // is empty.
    QCOMPARE(ev ? SoundEvents::rawValue(*ev) : QString(), expected);
}

// No application object is created, so the code tested here must work without one.
QTEST_APPLESS_MAIN(TestSoundEvent)
#include "tst_soundevent.moc"
