/*
 * Feeds hand-written JSON bodies to parseStateAnswer and compares the lists in the returned
 * StateAnswer with expected values. One sessions array yields two lists: rows, which are filtered
 * and ranked, and chats, which are snapshots in the order of the body. The describe overloads
 * flatten each record into one string with '|' between fields, so a data table can hold a whole
 * expected list as a QStringList. Each test builds its own body and answer, so the tests share no
 * state and can run in any order.
 */
#include "model/StateAnswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Compact renderings so a table row can state what a parse must give.
QString describe(const Row &r)
{
    // The three-string arg fills %1 to %3 in one pass, then ctxPct takes %4, and manual and title
    // take the last two. An unset manual prints as "-", but ctxPct is a plain number, so a missing
    // percentage shows as 0. A finished chat with nothing else set reads "a|done||0|-|Chat".
    return QStringLiteral("%1|%2|%3|%4|%5|%6").arg(r.id, r.state, r.askKind).arg(r.ctxPct)
        .arg(r.manual ? *r.manual : QStringLiteral("-"), r.title);
}

QString describe(const ChatSnap &c)
{
    // Unlike the Row form, a missing context percentage shows as "-" here, because ctx can be
    // unset. For manual, the output tells whether it is set, not what it holds.
    return QStringLiteral("%1|%2|%3|%4|%5|%6").arg(c.id, c.state, c.ask)
        .arg(c.ctx ? QString::number(*c.ctx) : QStringLiteral("-"))
        .arg(c.manual ? QStringLiteral("m") : QStringLiteral("-"), c.terminal ? QStringLiteral("t") : QStringLiteral("-"));
}

QString describe(const Limit &l)
{
    // Format 'f' with no decimals writes the reset time in full, as 1781290000. The default format
    // keeps six significant digits and would give 1.78129e+09, hiding small differences.
    return QStringLiteral("%1|%2|%3").arg(l.name).arg(l.pct).arg(l.resetsAt, 0, 'f', 0);
}

// The element type selects the describe overload. Order is kept, so comparing the result with an
// expected list checks the sequence as well as the contents.
template <typename T>
QStringList describeAll(const QList<T> &items)
{
    QStringList out;
    for (const T &item : items)
        out << describe(item);
    return out;
}

// The fields must be complete JSON objects, with commas between them when there are several. The
// text is read as a C string, so it ends at the first zero byte.
QByteArray session(const char *fields)
{
    return QByteArray("{\"sessions\":[") + fields + "]}";
}

} // namespace

// Qt Test finds the tests through the meta-object, so they must stay private slots. A slot named
// like a test plus "_data" is not a test itself: it fills the table, and its partner then runs
// once for each row. Renaming one without the other cuts that link.
class StateAnswerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void usability_data();
    void usability();
    void sessions_data();
    void sessions();
    void limits_data();
    void limits();
    void sortIsStableByRank();
    void hostileBodies_data();
    void hostileBodies();
    void onlyLinksAChatCanHave_data();
    void onlyLinksAChatCanHave();
    void chatsOfOtherMachines();
    void permissionRequest_data();
    void permissionRequest();
};

// An answer is usable when the whole body is one JSON object and its "sessions" is an array
// holding nothing but objects.
void StateAnswerTest::usability_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("usable");
    // No chats is a valid answer and differs from no answer at all, which the next row covers.
    QTest::newRow("empty sessions") << QByteArray(R"({"sessions":[]})") << true;
    QTest::newRow("no body") << QByteArray() << false;
    QTest::newRow("not json") << QByteArray("<html>busy</html>") << false;
    QTest::newRow("array") << QByteArray("[]") << false;
    // Good limits do not rescue a body without sessions.
    QTest::newRow("no sessions, has limits")
        << QByteArray(R"({"limits":{"windows":[{"label":"5-hour","pct":3}]}})") << false;
    QTest::newRow("sessions not array") << QByteArray(R"({"sessions":{}})") << false;
    // The first session is fine, yet the 3 after it makes the whole answer unusable instead of
    // being skipped.
    QTest::newRow("sessions with a non-object") << QByteArray(R"({"sessions":[{"id":"a","vis":"visible"},3]})") << false;
    QTest::newRow("trailing garbage") << QByteArray(R"({"sessions":[]} x)") << false;
}

void StateAnswerTest::usability()
{
    QFETCH(QByteArray, body);
    const StateAnswer answer = parseStateAnswer(body);
    QTEST(answer.usable, "usable");
    // An unusable answer must leave these four lists empty, so nothing read before the fault was
    // found can reach a caller.
    if (!answer.usable) {
        QVERIFY(answer.rows.isEmpty());
        QVERIFY(answer.limits.isEmpty());
        QVERIFY(answer.chats.isEmpty());
        QVERIFY(answer.limitSnaps.isEmpty());
    }
}

// In these cases a snapshot needs a text id and either vis "visible" or both vis and state
// "closed". A row needs more: the chat must be visible and have a state other than "closed". The
// first expected list is the rows, the second the snapshots.
void StateAnswerTest::sessions_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("chats");

    QTest::newRow("closed and closed: snapshot only")
        << session(R"({"id":"a","vis":"closed","state":"closed"})")
        << QStringList{} << QStringList{"a|closed||-|-|-"};
    QTest::newRow("closed but working: neither")
        << session(R"({"id":"a","vis":"closed","state":"working"})") << QStringList{} << QStringList{};
    QTest::newRow("no vis: neither") << session(R"({"id":"a","state":"working"})") << QStringList{} << QStringList{};
    QTest::newRow("hidden: neither")
        << session(R"({"id":"a","vis":"hidden","state":"working"})") << QStringList{} << QStringList{};
    // Without a state there is nothing to rank or show, so no row appears, but the snapshot is
    // kept with an empty state.
    QTest::newRow("visible without state: snapshot only")
        << session(R"({"id":"a","vis":"visible"})") << QStringList{} << QStringList{"a|||-|-|-"};
    QTest::newRow("numeric id: neither")
        << session(R"({"id":7,"vis":"visible","state":"working"})") << QStringList{} << QStringList{};
    QTest::newRow("visible closed state: snapshot, no row")
        << session(R"({"id":"a","vis":"visible","state":"closed"})") << QStringList{} << QStringList{"a|closed||-|-|-"};
    // A JSON null counts as not set in both lists. The missing title becomes "Chat" in the row.
    QTest::newRow("manual null")
        << session(R"({"id":"a","vis":"visible","state":"done","manual":null})")
        << QStringList{"a|done||0|-|Chat"} << QStringList{"a|done||-|-|-"};
    QTest::newRow("manual text")
        << session(R"({"id":"a","vis":"visible","state":"done","manual":"done"})")
        << QStringList{"a|done||0|done|Chat"} << QStringList{"a|done||-|m|-"};
    // For an object the row takes the text under "mode"; for plain text it takes the text itself.
    QTest::newRow("manual object")
        << session(R"({"id":"a","vis":"visible","state":"done","manual":{"mode":"needs"}})")
        << QStringList{"a|done||0|needs|Chat"} << QStringList{"a|done||-|m|-"};
    // The lists differ here: the snapshot records that a manual value is present, while the row
    // finds no mode in it and leaves its own unset.
    QTest::newRow("manual object without mode")
        << session(R"({"id":"a","vis":"visible","state":"done","manual":{}})")
        << QStringList{"a|done||0|-|Chat"} << QStringList{"a|done||-|m|-"};
    QTest::newRow("contextPct as text")
        << session(R"({"id":"a","vis":"visible","state":"working","contextPct":"45"})")
        << QStringList{"a|working||0|-|Chat"} << QStringList{"a|working||-|-|-"};
    // What counts is that the value is whole, not how it is written, so 45.0 gives 45.
    QTest::newRow("contextPct 45.0")
        << session(R"({"id":"a","vis":"visible","state":"working","contextPct":45.0})")
        << QStringList{"a|working||45|-|Chat"} << QStringList{"a|working||45|-|-"};
    // A fraction is dropped, not rounded, and the row falls back to 0. The percentages of limits
    // behave differently and are rounded.
    QTest::newRow("contextPct 45.5")
        << session(R"({"id":"a","vis":"visible","state":"working","contextPct":45.5})")
        << QStringList{"a|working||0|-|Chat"} << QStringList{"a|working||-|-|-"};
    // The largest int64 is about 9.2e18. Converting 1e30 to it would be undefined behaviour in
    // C++, so the range has to be tested before the conversion.
    QTest::newRow("contextPct beyond int64")
        << session(R"({"id":"a","vis":"visible","state":"working","contextPct":1e30})")
        << QStringList{"a|working||0|-|Chat"} << QStringList{"a|working||-|-|-"};
    // The row derives its askKind: needs_you without a known ask becomes "write". The snapshot
    // keeps what the body said, here nothing.
    QTest::newRow("needs_you without ask is write")
        << session(R"({"id":"a","vis":"visible","state":"needs_you"})")
        << QStringList{"a|needs_you|write|0|-|Chat"} << QStringList{"a|needs_you||-|-|-"};
    QTest::newRow("needs_you with other ask is write")
        << session(R"({"id":"a","vis":"visible","state":"needs_you","ask":{"kind":"choice"}})")
        << QStringList{"a|needs_you|write|0|-|Chat"} << QStringList{"a|needs_you|choice|-|-|-"};
    // The row gives an askKind for needs_you and leaves it empty while working, although the
    // snapshot still carries "confirm".
    QTest::newRow("working with confirm ask has no askKind")
        << session(R"({"id":"a","vis":"visible","state":"working","ask":{"kind":"confirm"}})")
        << QStringList{"a|working||0|-|Chat"} << QStringList{"a|working|confirm|-|-|-"};
    // A field of the wrong type falls back to its default without costing the chat its row: title
    // 5 becomes "Chat" and the textual ask is ignored.
    QTest::newRow("wrong types count as missing")
        << session(R"({"id":"a","vis":"visible","state":"done","title":5,"project":[],"terminal":"yes","ask":"confirm"})")
        << QStringList{"a|done||0|-|Chat"} << QStringList{"a|done||-|-|-"};
    QTest::newRow("terminal and title")
        << session(R"({"id":"a","vis":"visible","state":"done","terminal":true,"title":"Fix"})")
        << QStringList{"a|done||0|-|Fix"} << QStringList{"a|done||-|-|t"};
}

void StateAnswerTest::sessions()
{
    QFETCH(QByteArray, body);
    const StateAnswer answer = parseStateAnswer(body);
    QVERIFY(answer.usable);
    QTEST(describeAll(answer.rows), "rows");
    QTEST(describeAll(answer.chats), "chats");
}

// Labels are matched without regard to case and by the part they contain, so "Current 5-hour
// session" and "5-HOUR" get the same name. A label that matches neither known window is left out.
void StateAnswerTest::limits_data()
{
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("labels map, opus skipped")
        << QByteArray(R"json({"windows":[{"label":"Current 5-hour session","pct":42,"resetsAt":1781290000},
                                         {"label":"Weekly (all models)","pct":36,"resetsAt":1781730000},
                                         {"label":"Weekly (Opus)","pct":80}]})json")
        << QStringList{"Sessione 5 ore|42|1781290000", "Settimana|36|1781730000"};
    // 42.5 becomes 43, -0.5 becomes -1 and 42.49 becomes 42. The three windows share a name and
    // all stay, so duplicates are not merged.
    QTest::newRow("rounding halves away from zero")
        << QByteArray(R"({"windows":[{"label":"5-HOUR","pct":42.5},{"label":"5-hour","pct":-0.5},{"label":"5-hour","pct":42.49}]})")
        << QStringList{"Sessione 5 ore|43|0", "Sessione 5 ore|-1|0", "Sessione 5 ore|42|0"};
    // A window without a numeric pct is dropped on its own and the rest are still read. The value
    // is not capped, so 101 stays 101.
    QTest::newRow("missing or bad pct skipped")
        << QByteArray(R"({"windows":[{"label":"5-hour"},{"label":"5-hour","pct":"42"},{"label":"weekly all","pct":101}]})")
        << QStringList{"Settimana|101|0"};
    // 9.3e18 lies just above the int64 maximum of about 9.22e18, so it tests the edge that 1e300
    // is far beyond. The 7 after them is still read.
    QTest::newRow("pct beyond int64 skipped")
        << QByteArray(R"({"windows":[{"label":"5-hour","pct":1e300},{"label":"5-hour","pct":9.3e18},{"label":"5-hour","pct":7}]})")
        << QStringList{"Sessione 5 ore|7|0"};
    // An unreadable reset time becomes 0 and the window is kept, because pct alone makes it worth
    // showing.
    QTest::newRow("resetsAt not a number")
        << QByteArray(R"({"windows":[{"label":"5-hour","pct":1,"resetsAt":"soon"}]})") << QStringList{"Sessione 5 ore|1|0"};
    QTest::newRow("weekly needs all") << QByteArray(R"({"windows":[{"label":"weekly","pct":1}]})") << QStringList{};
    // Malformed limits give an empty list, but the answer as a whole stays usable, as the test
    // checks for every row of this table.
    QTest::newRow("windows not an array") << QByteArray(R"({"windows":{}})") << QStringList{};
    QTest::newRow("limits not an object") << QByteArray(R"([1])") << QStringList{};
    // Only an array of objects is read; one entry of another type spoils the whole list.
    QTest::newRow("non-object window spoils the list")
        << QByteArray(R"({"windows":[3,{"label":"5-hour","pct":1}]})") << QStringList{};
    QTest::newRow("null window spoils the list")
        << QByteArray(R"({"windows":[{"label":"5-hour","pct":1},null]})") << QStringList{};
}

void StateAnswerTest::limits()
{
    QFETCH(QByteArray, limits);
    // The column is spliced in as raw JSON, so a row can also supply a value of the wrong type,
    // such as an array.
    const StateAnswer answer = parseStateAnswer(R"({"sessions":[],"limits":)" + limits + "}");
    QVERIFY(answer.usable);
    QTEST(describeAll(answer.limits), "expected");
    // QCOMPARE leaves the function when it fails, so unequal sizes stop the test before the loop
    // could index past the end of limitSnaps.
    QCOMPARE(answer.limitSnaps.size(), answer.limits.size());
    for (int i = 0; i < answer.limits.size(); ++i)
        QCOMPARE(answer.limitSnaps[i], (LimitSnap{answer.limits[i].name, answer.limits[i].pct}));
}

void StateAnswerTest::sortIsStableByRank()
{
    // The input is shuffled on purpose. Confirmations come first, then other needs_you chats, then
    // working, then waiting, with done and an unknown state last. c1 and c2 rank equal and must
    // keep their order although four chats stand between them in the body.
    const StateAnswer answer = parseStateAnswer(session(R"(
        {"id":"d1","vis":"visible","state":"done"},
        {"id":"w1","vis":"visible","state":"working"},
        {"id":"c1","vis":"visible","state":"needs_you","ask":{"kind":"confirm"}},
        {"id":"n1","vis":"visible","state":"needs_you"},
        {"id":"a1","vis":"visible","state":"waiting"},
        {"id":"d2","vis":"visible","state":"other"},
        {"id":"c2","vis":"visible","state":"needs_you","ask":{"kind":"confirm"}})"));
    QStringList ids;
    for (const Row &r : answer.rows)
        ids << r.id;
    QCOMPARE(ids, (QStringList{"c1", "c2", "n1", "w1", "a1", "d1", "d2"}));
    // Snapshots keep the service's order.
    QCOMPARE(answer.chats.first().id, QStringLiteral("d1"));
}

// Kept links are the program's own scheme and editor links to a file path; the scheme "vscode"
// alone is not enough, as the last row shows.
void StateAnswerTest::onlyLinksAChatCanHave_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("kept");
    QTest::newRow("own scheme") << QStringLiteral("varnel-focus://x11?window=5") << true;
    QTest::newRow("editor folder") << QStringLiteral("vscode://file/home/ada/src%20x") << true;
    QTest::newRow("web") << QStringLiteral("https://example.com/") << false;
    QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("share") << QStringLiteral("smb://server/share") << false;
    QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("editor, not a folder") << QStringLiteral("vscode://extension/x") << false;
}

void StateAnswerTest::onlyLinksAChatCanHave()
{
    QFETCH(QString, link);
    QFETCH(bool, kept);
    // Building the body through QJsonObject leaves the quoting to Qt, so a link with special
    // characters cannot break the JSON.
    QJsonObject chat{{"id", "a"}, {"vis", "visible"}, {"state", "done"}, {"link", link}};
    const StateAnswer answer = parseStateAnswer(
        QJsonDocument(QJsonObject{{"sessions", QJsonArray{chat}}}).toJson(QJsonDocument::Compact));
    // A refused link costs the chat its link and nothing else: the row and the snapshot remain,
    // with the link empty in both.
    QCOMPARE(answer.rows.size(), 1);
    QCOMPARE(answer.rows.first().link, kept ? link : QString());
    QCOMPARE(answer.chats.first().link, kept ? link : QString());
}

void StateAnswerTest::chatsOfOtherMachines()
{
    // The second chat carries a link that would be kept for a local chat. The last two machines,
    // one without a name and one a bare number, are skipped singly, whereas a non-object among the
    // sessions would spoil the whole answer.
    const QByteArray body = R"({"sessions":[
        {"id":"here","vis":"visible","state":"working","link":"varnel-focus://x11?window=1"},
        {"id":"@devbox/c1","vis":"visible","state":"needs_you","project":"orbit","machine":"devbox",
         "stale":true,"link":"varnel-focus://x11?window=2"}],
      "machines":[{"name":"devbox","state":"unreachable","message":"Connection refused","chats":1},
                  {"name":"ci","state":"not_installed","message":"","chats":0},
                  {"name":"gpu","state":"connected","message":"","chats":0},{"state":"connected"},7]})";
    const StateAnswer answer = parseStateAnswer(body);
    QVERIFY(answer.usable);
    QCOMPARE(answer.rows.size(), 2);
    const Row &remote = answer.rows.first(); // needs_you ranks first
    QCOMPARE(remote.id, QStringLiteral("@devbox/c1"));
    QCOMPARE(remote.machine, QStringLiteral("devbox"));
    QVERIFY(remote.stale);
    QVERIFY(remote.link.isEmpty()); // never followed here, whatever the answer says
    QVERIFY(!remote.opensHere());
    QCOMPARE(remote.place(), QStringLiteral("orbit · devbox"));
    // Snapshots keep the order of the body, so the remote chat is at index 1 here but first among
    // the rows.
    QCOMPARE(answer.chats.at(1).machine, QStringLiteral("devbox"));
    QVERIFY(answer.rows.at(1).machine.isEmpty());
    QVERIFY(!answer.rows.at(1).stale);
    QVERIFY(answer.rows.at(1).opensHere());
    QStringList states;
    for (const MachineStatus &m : answer.machines)
        states << m.name + QLatin1Char('=') + machineStateText(m);
    // The five entries give three states. The message follows the state text for the unreachable
    // machine; the other two have an empty message and no colon.
    QCOMPARE(states, (QStringList{QStringLiteral("devbox=non raggiungibile: Connection refused"),
                                  QStringLiteral("ci=servizio non installato"), QStringLiteral("gpu=collegata")}));
}

void StateAnswerTest::permissionRequest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text"); // the request's text on the row; "-" for none
    // This fragment has no braces: each case opens the object before it and closes it afterwards.
    const QByteArray confirm = R"("state":"needs_you","ask":{"kind":"confirm"})";
    // The tool and command form the first line, and the description follows on a second one.
    QTest::newRow("a command") << session(R"({"id":"a","vis":"visible",)" + confirm
                                          + R"(,"permission":{"id":"r1","tool":"Bash","command":"make deploy","description":"Rilascia"}})")
                               << QStringLiteral("Bash: make deploy\nRilascia");
    QTest::newRow("an edit") << session(R"({"id":"a","vis":"visible",)" + confirm
                                        + R"(,"permission":{"id":"r1","tool":"Edit","file":"/p/a.c","diff":"+3 −2 righe"}})")
                             << QStringLiteral("Edit: /p/a.c (+3 −2 righe)");
    QTest::newRow("an address") << session(R"({"id":"a","vis":"visible",)" + confirm
                                           + R"(,"permission":{"id":"r1","tool":"WebFetch","url":"https://example.org"}})")
                                << QStringLiteral("WebFetch: https://example.org");
    // A service of today says nothing of it, and a reader of today reads nothing into it.
    QTest::newRow("absent") << session(R"({"id":"a","vis":"visible",)" + confirm + "}") << QStringLiteral("-");
    // A request without an id is dropped whole, although its tool and command are readable.
    QTest::newRow("no id") << session(R"({"id":"a","vis":"visible",)" + confirm
                                      + R"(,"permission":{"tool":"Bash","command":"ls"}})")
                           << QStringLiteral("-");
    QTest::newRow("not an object") << session(R"({"id":"a","vis":"visible",)" + confirm + R"(,"permission":"Bash"})")
                                   << QStringLiteral("-");
    // Only a chat waiting for a confirmation has a dialog to answer.
    QTest::newRow("the user's turn") << session(R"({"id":"a","vis":"visible","state":"needs_you","ask":{"kind":"write"},)"
                                                R"("permission":{"id":"r1","tool":"Bash","command":"ls"}})")
                                     << QStringLiteral("-");
    // Another machine's chat: answered through this machine's service while that machine is
    // reached; a stale copy offers nothing, whatever it says.
    QTest::newRow("another machine, reached")
        << session(R"({"id":"@devbox/a","vis":"visible","machine":"devbox",)" + confirm
                   + R"(,"permission":{"id":"r1","tool":"Bash","command":"ls"}})")
        << QStringLiteral("Bash: ls");
    QTest::newRow("another machine, stale")
        << session(R"({"id":"@devbox/a","vis":"visible","machine":"devbox","stale":true,)" + confirm
                   + R"(,"permission":{"id":"r1","tool":"Bash","command":"ls"}})")
        << QStringLiteral("-");
}

void StateAnswerTest::permissionRequest()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    const StateAnswer answer = parseStateAnswer(body);
    // This must hold before first() is called, since first() on an empty list is invalid.
    QCOMPARE(answer.rows.size(), 1);
    const std::optional<PermissionRequest> &shown = answer.rows.first().permission;
    QCOMPARE(shown ? shown->text() : QStringLiteral("-"), text);
    // The row and the snapshot must agree, both on the request and on its absence.
    QCOMPARE(answer.chats.first().permission, shown);
    if (shown)
        QCOMPARE(shown->id, QStringLiteral("r1"));
}

void StateAnswerTest::hostileBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QByteArray nested = QByteArray(5000, '[') + QByteArray(5000, ']');
    // The deep value sits under a key the other tests never use, so it shows that unread parts of
    // a session must be survived too.
    QByteArray deepInSession = session(R"({"id":"a","vis":"visible","state":"done","x":)" + QByteArray(3000, '[')
                                       + QByteArray(3000, ']') + "}");
    QByteArray binary(4096, '\0');
    // 7919 is odd, so any 256 neighbouring positions hit each byte value once: 0, 239, 222 and so
    // on. The 4096 bytes therefore hold each value 16 times and are the same on each run, so a
    // failure can be repeated.
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919) & 0xff);
    QTest::newRow("deep nesting") << nested;
    QTest::newRow("deep nesting inside a session") << deepInSession;
    QTest::newRow("binary") << binary;
    // The exponent is far beyond the range of a double.
    QTest::newRow("huge number") << session(R"({"id":"a","vis":"visible","state":"done","contextPct":1e999999})");
    // The bytes ff and fe cannot occur in UTF-8. This is an ordinary string, not a raw one, so
    // that the escapes become real bytes.
    QTest::newRow("invalid utf8") << QByteArray("{\"sessions\":[{\"id\":\"\xff\xfe\",\"vis\":\"visible\",\"state\":\"done\"}]}");
}

void StateAnswerTest::hostileBodies()
{
    QFETCH(QByteArray, body);
    // Whatever comes back, it must come back: no crash, no hang, and nothing half-filled.
    const StateAnswer answer = parseStateAnswer(body);
    // The table does not say which bodies are usable, so either outcome passes if it is
    // consistent. No row exists without a snapshot, so rows may not outnumber chats.
    if (!answer.usable)
        QVERIFY(answer.rows.isEmpty() && answer.chats.isEmpty());
    else
        QCOMPARE(answer.rows.size() <= answer.chats.size(), true);
}

// The tests need no application object or event loop. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(StateAnswerTest)
#include "tst_state_answer.moc"
