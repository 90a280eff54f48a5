/*
 * Runs Model and PermissionAnswers over real HTTP against a server inside the test process, then
 * checks what they hold, what they signal and which requests arrived. One server serves the whole
 * class: its address goes into the environment before any model sends a request, and its request
 * list is emptied and the two-chat answer restored ahead of each test. Most tests choose an
 * answer, run one poll to its end through pollOnce, and look at the model afterwards. Tests about
 * timing or headers install a handler that builds each response from the request.
 */
#include "TestHttpServer.h"
#include "model/Model.h"
#include "model/PermissionAnswers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The chats are listed in the reverse of the expected order: "w" is working and "c" needs the
// user, so a correct model shows c, w. With its one limit window this answer reads as 2/1 in the
// recorded calls.
const QByteArray kTwoChats = R"({"sessions":[
    {"id":"w","vis":"visible","state":"working","title":"Build"},
    {"id":"c","vis":"visible","state":"needs_you","ask":{"kind":"confirm"}}],
  "limits":{"windows":[{"label":"Current 5-hour session","pct":42,"resetsAt":1781290000}]}})";
// It has no "limits" key, so taking this answer after kTwoChats must also empty the limits.
const QByteArray kOneChat = R"({"sessions":[{"id":"d","vis":"visible","state":"done"}]})";

// Hooks that write down what the publisher and the sound center hear, in order.
PollHooks recordingHooks(QStringList &calls)
{
    // The hooks keep a reference to calls, so the list has to exist for as long as polls can run.
    PollHooks hooks;
    hooks.publish = [&calls](const Rows &rows, const Limits &limits) {
        // Rows come first, then limits: "publish 2/1" is two rows and one limit window.
        calls << QStringLiteral("publish %1/%2").arg(rows.size()).arg(limits.size());
    };
    hooks.handle = [&calls](bool online, const ChatSnaps &chats, const LimitSnaps &limits) {
        // The bool is written as 1 or 0, so "handle 0 0/0" is a failed poll passed on with empty
        // lists.
        calls << QStringLiteral("handle %1 %2/%3").arg(online).arg(chats.size()).arg(limits.size());
    };
    return hooks;
}

QStringList ids(const Rows &rows)
{
    // The model's order is kept, so comparing the result checks sorting as well as which chats are
    // there.
    QStringList out;
    for (const Row &r : rows)
        out << r.id;
    return out;
}

} // namespace

class ModelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test runs this before each test function and before each row of a data-driven one.
    void init();
    void answerHandling_data();
    void answerHandling();
    void consumersHearEveryPollInOrder();
    void silentServerGoesOfflineKeepingRows();
    void oversizedAnswerIsUnusable();
    void answersApplyInTheOrderTheyFinish();
    void unchangedAnswerIsNeitherParsedNorEmitted();
    void notModifiedWithoutATagIsUnusable();
    void writeRequestsOnTheWire_data();
    void writeRequestsOnTheWire();
    void limitsRefreshIsSingleFlight();
    void soundHeaderFollowsAlerts();
    void permissionAnswersGoOutOnlyWhileTheSwitchIsOn();
    void startPollsAtOnceThenEveryTwoSeconds();

private:
    // Polls once and waits until the answer has been applied.
    void pollOnce(Model &model);
    // Shared by all tests; its request list grows during a test, and the checks index into it from
    // the first request.
    TestHttpServer m_server;
};

void ModelTest::initTestCase()
{
    // A failure here makes Qt Test skip every test function, as no model could reach the server.
    QVERIFY(m_server.port() != 0);
    // Read once by the model's first request: every model in this test talks to our server.
    qputenv("VARNEL_BASE", m_server.base().toUtf8());
}

void ModelTest::init()
{
    // Several tests compare exact request counts, so requests left by an earlier test would break
    // them.
    m_server.requests.clear();
    m_server.respondWith(kTwoChats);
}

void ModelTest::pollOnce(Model &model)
{
    // The spy is attached before the request starts, so the signal cannot slip by unseen.
    QSignalSpy polled(&model, &Model::polled);
    model.refresh();
    // Ten seconds outlasts the 4 s transfer time-out, so a poll that is never answered still ends
    // within the wait.
    QVERIFY(polled.wait(10000));
}

void ModelTest::answerHandling_data()
{
    // The answers are served one per poll, in list order; the other columns describe the model
    // after the last one.
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("limits");
    QTest::newRow("usable") << QList<QByteArray>{kTwoChats} << true << QStringList{"c", "w"} << 1;
    QTest::newRow("garbage keeps the last rows")
        << QList<QByteArray>{kTwoChats, "not json"} << false << QStringList{"c", "w"} << 1;
    // Valid JSON is not enough: without "sessions" the answer counts as a failed poll, and even
    // its empty "limits" leaves the held limit alone.
    QTest::newRow("no sessions keeps the last rows")
        << QList<QByteArray>{kTwoChats, R"({"limits":{}})"} << false << QStringList{"c", "w"} << 1;
    // A usable answer replaces everything, so limits it does not mention become empty instead of
    // staying from the previous poll.
    QTest::newRow("usable without limits empties them")
        << QList<QByteArray>{kTwoChats, kOneChat} << true << QStringList{"d"} << 0;
    // An empty list is a real answer meaning no chats, unlike a missing one: the model stays
    // online and drops its rows.
    QTest::newRow("empty sessions") << QList<QByteArray>{kTwoChats, R"({"sessions":[]})"} << true << QStringList{} << 0;
    QTest::newRow("recovers after garbage")
        << QList<QByteArray>{"\x01\x02", kOneChat} << true << QStringList{"d"} << 0;
}

void ModelTest::answerHandling()
{
    QFETCH(QList<QByteArray>, answers);
    Model model;
    for (const QByteArray &answer : answers) {
        m_server.respondWith(answer);
        pollOnce(model);
    }
    QTEST(model.online(), "online");
    QTEST(ids(model.rows()), "rows");
    // QTEST needs the exact type of the column, which is int, hence the cast.
    QTEST(static_cast<int>(model.limits().size()), "limits");
}

void ModelTest::consumersHearEveryPollInOrder()
{
    Model model;
    QStringList calls;
    PollHooks hooks = recordingHooks(calls);
    // This hook reads the model while it is being called, so its entry also shows that the new
    // rows are in place by then.
    hooks.updateStatusItem = [&] {
        calls << QStringLiteral("status %1/%2").arg(model.needsCount()).arg(model.workingCount());
    };
    model.setHooks(hooks);

    pollOnce(model);
    m_server.respondWith("[]", 500);
    pollOnce(model);
    // The failed poll skips publish and hands handle empty lists, yet status still reads 1/1
    // because the model keeps its rows: "c" needs the user and "w" is working.
    QCOMPARE(calls, (QStringList{"publish 2/1", "handle 1 2/1", "status 1/1", "handle 0 0/0", "status 1/1"}));
}

void ModelTest::silentServerGoesOfflineKeepingRows()
{
    Model model;
    pollOnce(model);
    QVERIFY(model.online());

    m_server.setHandler([](const TestHttpServer::Request &) {
        TestHttpServer::Response r;
        r.hang = true;
        return r;
    });
    // Attached after the successful poll, so the single signal counted is the drop to offline.
    QSignalSpy online(&model, &Model::onlineChanged);
    pollOnce(model); // the 4 s transfer time-out ends it
    QCOMPARE(online.count(), 1);
    QVERIFY(!model.online());
    QCOMPARE(ids(model.rows()), (QStringList{"c", "w"}));
}

void ModelTest::oversizedAnswerIsUnusable()
{
    Model model;
    pollOnce(model);
    // Apart from its 50 MiB of padding this is a usable answer with no chats. If it were accepted
    // the model would be online with zero rows, so staying at two rows offline shows that the size
    // refused it.
    QByteArray huge = R"({"sessions":[],"pad":")" + QByteArray(50 * 1024 * 1024, 'x') + "\"}";
    m_server.respondWith(huge);
    pollOnce(model);
    QVERIFY(!model.online());
    QCOMPARE(model.rows().size(), 2);
}

void ModelTest::answersApplyInTheOrderTheyFinish()
{
    int served = 0;
    m_server.setHandler([&served](const TestHttpServer::Request &) {
        TestHttpServer::Response r;
        // The first poll is slow and answers with one chat; the second is quick with two.
        r.body = served++ == 0 ? kOneChat : kTwoChats;
        // The line above has already raised served, so 1 here means the first request: it gets
        // kOneChat after 800 ms, and the second gets kTwoChats at once.
        r.delayMs = served == 1 ? 800 : 0;
        return r;
    });
    Model model;
    QList<QStringList> seen;
    connect(&model, &Model::rowsChanged, this, [&] { seen << ids(model.rows()); });
    QSignalSpy polled(&model, &Model::polled);
    model.refresh();
    // The second poll starts only once the server has the first, otherwise the two could be
    // numbered the other way round.
    QTRY_COMPARE(m_server.requests.size(), 1);
    model.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(polled.count(), 2, 10000);
    // The quick second poll is applied first and the slow first one replaces it, so the model ends
    // with "d".
    QCOMPARE(seen, (QList<QStringList>{{"c", "w"}, {"d"}}));
}

namespace {

// A service that tags its answers, as the local service does: 304 and no body to the tag of the
// answer it would give.
void serveTagged(TestHttpServer &server, const QByteArray &body, const QByteArray &tag)
{
    // Body and tag are captured by value because the handler runs after this function has
    // returned.
    server.setHandler([body, tag](const TestHttpServer::Request &request) {
        TestHttpServer::Response r;
        r.headers = {{"ETag", tag}};
        if (request.header("If-None-Match") == tag)
            r.status = 304;
        else
            r.body = body;
        return r;
    });
}

} // namespace

void ModelTest::unchangedAnswerIsNeitherParsedNorEmitted()
{
    // The tag is compared byte for byte, so the model has to send it back whole, with its W/
    // prefix and quotes.
    serveTagged(m_server, kTwoChats, R"(W/"1")");
    Model model;
    QStringList calls;
    PollHooks hooks = recordingHooks(calls);
    model.setHooks(hooks);
    pollOnce(model);
    QVERIFY(!m_server.requests.last().hasHeader("If-None-Match"));

    // Nothing new: the model asks with the tag, hears 304 and changes nothing, while the alerts
    // and the publisher still hear of the poll with what the model holds.
    QSignalSpy rows(&model, &Model::rowsChanged), limits(&model, &Model::limitsChanged),
        online(&model, &Model::onlineChanged), machines(&model, &Model::machinesChanged);
    // Drops the entries of the first poll, so the comparison below sees only what the 304 caused.
    calls.clear();
    pollOnce(model);
    QCOMPARE(m_server.requests.last().header("If-None-Match"), QByteArray(R"(W/"1")"));
    // Counts cannot be negative, so a sum of 0 means that none of the four signals fired.
    QCOMPARE(rows.count() + limits.count() + online.count() + machines.count(), 0);
    QVERIFY(model.online());
    QCOMPARE(ids(model.rows()), (QStringList{"c", "w"}));
    QCOMPARE(calls, (QStringList{"publish 2/1", "handle 1 2/1"}));

    // After an outage the same answer is still the one held: back online with it.
    m_server.respondWith("", 503);
    pollOnce(model);
    QVERIFY(!model.online());
    serveTagged(m_server, kTwoChats, R"(W/"1")");
    // The server gives a 304 or the whole body depending on the tag it receives; both must bring
    // the model back online with the same rows.
    pollOnce(model);
    QVERIFY(model.online());
    QCOMPARE(ids(model.rows()), (QStringList{"c", "w"}));

    // A change: a new tag and the whole answer, which the next poll sends back.
    serveTagged(m_server, kOneChat, R"(W/"2")");
    pollOnce(model);
    QCOMPARE(ids(model.rows()), QStringList{"d"});
    QCOMPARE(model.limits().size(), 0u);
    pollOnce(model);
    QCOMPARE(m_server.requests.last().header("If-None-Match"), QByteArray(R"(W/"2")"));
    QCOMPARE(ids(model.rows()), QStringList{"d"});
}

void ModelTest::notModifiedWithoutATagIsUnusable()
{
    // Only an answer to our own tag may stand for the answer we hold; any other 304 has no body.
    m_server.respondWith("", 304);
    Model model;
    pollOnce(model);
    QVERIFY(!model.online());
    QVERIFY(model.rows().empty());
}

void ModelTest::writeRequestsOnTheWire_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("mark to be read") << "/api/mark" << "needs" << QByteArray(R"({"id":"c 1","mode":"needs"})");
    QTest::newRow("mark read") << "/api/mark" << "done" << QByteArray(R"({"id":"c 1","mode":"done"})");
    QTest::newRow("undo mark") << "/api/mark" << "clear" << QByteArray(R"({"id":"c 1","mode":"clear"})");
    // A null mode, unlike an empty one, becomes std::nullopt in the test, and the body then has no
    // "mode" key at all.
    QTest::newRow("hide") << "/api/hide" << QString() << QByteArray(R"({"id":"c 1"})");
}

void ModelTest::writeRequestsOnTheWire()
{
    QFETCH(QString, path);
    QFETCH(QString, mode);
    QFETCH(QByteArray, body);
    Model model;
    QSignalSpy polled(&model, &Model::polled);
    model.post(path, QStringLiteral("c 1"), mode.isNull() ? std::nullopt : std::optional<QString>(mode));
    QVERIFY(polled.wait(10000)); // the post is followed by a poll

    // Exactly the write and the poll that follows it; a repeated write or a second poll would show
    // here.
    QCOMPARE(m_server.requests.size(), 2);
    const TestHttpServer::Request &post = m_server.requests.first();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(QString::fromUtf8(post.path), path);
    QCOMPARE(post.header("X-Tavrin"), QByteArray("1"));
    QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
    // Compared as raw bytes, so compact JSON with "id" before "mode" is part of what is checked.
    QCOMPARE(post.body, body);
    QCOMPARE(m_server.requests.last().method, QByteArray("GET"));
    QCOMPARE(m_server.requests.last().path, QByteArray("/api/state"));
}

void ModelTest::limitsRefreshIsSingleFlight()
{
    m_server.setHandler([](const TestHttpServer::Request &request) {
        TestHttpServer::Response r;
        r.body = request.path == "/api/limits/refresh" ? QByteArray("{}") : kTwoChats;
        // The delay keeps the first refresh in flight while the second call is made.
        r.delayMs = request.path == "/api/limits/refresh" ? 300 : 0;
        return r;
    });
    Model model;
    QSignalSpy busy(&model, &Model::limBusyChanged);
    QSignalSpy polled(&model, &Model::polled);
    model.refreshLimits();
    // Busy is set before refreshLimits returns, without the event loop running, which lets the
    // very next call be turned away.
    QVERIFY(model.limBusy());
    model.refreshLimits();
    QVERIFY(polled.wait(10000));
    QVERIFY(!model.limBusy());
    // One change to busy and one back; the ignored second call adds none.
    QCOMPARE(busy.count(), 2);

    QCOMPARE(m_server.requests.size(), 2);
    const TestHttpServer::Request &post = m_server.requests.first();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.path, QByteArray("/api/limits/refresh"));
    QCOMPARE(post.header("X-Tavrin"), QByteArray("1"));
    QCOMPARE(post.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(post.body, QByteArray("{}"));
    QCOMPARE(m_server.requests.last().path, QByteArray("/api/state"));
}

void ModelTest::soundHeaderFollowsAlerts()
{
    Model model;
    bool active = true;
    PollHooks hooks;
    // The model asks this hook for each poll, so flipping the variable is enough to change the
    // next request.
    hooks.soundActive = [&] { return active; };
    model.setHooks(hooks);
    pollOnce(model);
    active = false;
    pollOnce(model);
    QCOMPARE(m_server.requests.size(), 2);
    QCOMPARE(m_server.requests[0].header("X-VARNEL-Sound"), QByteArray("1"));
    QCOMPARE(m_server.requests[0].header("X-Tavrin"), QByteArray("1"));
    // When sound is off the header is left out, not sent with another value.
    QVERIFY(!m_server.requests[1].hasHeader("X-VARNEL-Sound"));
}

void ModelTest::permissionAnswersGoOutOnlyWhileTheSwitchIsOn()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral(".claude/tavrin"))));
    QFile key(dir.filePath(QStringLiteral(".claude/tavrin/answer-key")));
    QVERIFY(key.open(QIODevice::WriteOnly));
    // The file ends in a newline, but the header checked below must carry only "k3y".
    key.write("k3y\n");
    key.close();
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    PermissionAnswers answers(settings, dir.path());
    QSignalSpy switched(&answers, &PermissionAnswers::switchSent);
    QSignalSpy answered(&answers, &PermissionAnswers::answered);

    // Off (the default): an answer goes nowhere, and the service hears the choice kept.
    QVERIFY(!answers.enabled());
    // Nothing may be sent for this call; a request from it would upset the count of 1 and the path
    // checked below.
    answers.answer(QStringLiteral("r1"), true, PermissionAnswers::Origin::Page);
    answers.tellService();
    QVERIFY(switched.wait(10000));
    QCOMPARE(m_server.requests.size(), 1);
    QCOMPARE(m_server.requests[0].path, QByteArray("/api/permission/switch"));
    QCOMPARE(m_server.requests[0].body, QByteArray(R"({"on":false})"));
    QVERIFY(answered.isEmpty());

    // On: kept in the settings, told to the service, and answers go out with the key.
    answers.setEnabled(true);
    // setEnabled tells the service by itself, with no call to tellService, and that makes the
    // second request.
    QVERIFY(switched.wait(10000));
    QCOMPARE(settings.value(QStringLiteral("answerPermissions")).toBool(), true);
    answers.answer(QStringLiteral("r1"), false, PermissionAnswers::Origin::Banner);
    QVERIFY(answered.wait(10000));
    // Switch off, switch on, then the answer, which is therefore at index 2.
    QCOMPARE(m_server.requests.size(), 3);
    const TestHttpServer::Request &sent = m_server.requests[2];
    QCOMPARE(sent.path, QByteArray("/api/permission/answer"));
    QCOMPARE(sent.header("X-Varnel-Key"), QByteArray("k3y"));
    // Compared as parsed objects, so key order does not matter; false becomes "deny" and
    // Origin::Banner becomes "banner".
    QCOMPARE(QJsonDocument::fromJson(sent.body).object(),
             (QJsonObject{{QStringLiteral("id"), QStringLiteral("r1")},
                          {QStringLiteral("behavior"), QStringLiteral("deny")},
                          {QStringLiteral("origin"), QStringLiteral("banner")}}));
}

void ModelTest::startPollsAtOnceThenEveryTwoSeconds()
{
    Model model;
    model.start();
    QCOMPARE(m_server.requests.size(), 0);
    // One second is shorter than the polling interval, so this request can only be the immediate
    // one.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests.size(), 1, 1000);
    // The third request is due about 4 s after the first, two intervals on; 8 s leaves room for a
    // slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests.size(), 3, 8000);
}

// Sockets and timers need an event loop but no display, so a core application is enough.
QTEST_GUILESS_MAIN(ModelTest)
#include "tst_model.moc"
