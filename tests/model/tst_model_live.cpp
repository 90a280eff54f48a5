// The model against the real service: a change reaches it the moment the service applies it,
// through the service's change notices, with the poll an hour away; when the service goes the
// poll takes over, and when it comes back so do the notices. A burst costs a read or two.
#include "Clock.h"
#include "Paths.h"
#include "ServiceProcess.h"
#include "model/Model.h"
#include "store/Event.h"
#include "store/Spool.h"

#include <QSignalSpy>
#include <QTest>

namespace {

QJsonObject prompt(const QString &id)
{
    return {{"session_id", id}, {"hook_event_name", "UserPromptSubmit"}, {"cwd", "/home/ada/src/orbit"},
            {"prompt", "Sistema il login"}};
}

bool hasRow(const Model &model, const QString &id)
{
    for (const Row &r : model.rows()) {
        if (r.id == id)
            return true;
    }
    return false;
}

// What the model holds, for a failing wait.
QByteArray describe(const Model &model)
{
    QStringList ids;
    for (const Row &r : model.rows())
        ids << r.id;
    return QStringLiteral("online %1, channel %2, %3 rows: %4")
        .arg(model.online())
        .arg(model.channelUp())
        .arg(model.rows().size())
        .arg(ids.mid(0, 5).join(QLatin1Char(' ')))
        .toUtf8();
}

constexpr int kHour = 3600 * 1000;

} // namespace

class ModelLiveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aChangeIsReadAtOnceAndThePollCoversADrop();
    void aBurstOfAThousandEventsIsAFewReads();

private:
    ServiceProcess m_service;
};

void ModelLiveTest::initTestCase()
{
    QVERIFY(m_service.start());
    // Read once, at the model's first request.
    qputenv("VARNEL_BASE", m_service.base().toUtf8());
}

void ModelLiveTest::aChangeIsReadAtOnceAndThePollCoversADrop()
{
    Model model;
    // An hour between polls while the channel is up: only a notice can bring a change in time.
    model.setPollIntervals(kHour, 200);
    model.start();
    model.followChanges();
    QTRY_VERIFY2_WITH_TIMEOUT(model.channelUp() && model.online(), describe(model), 20000);

    QVERIFY(m_service.hook(prompt(QStringLiteral("live-1"))));
    QTRY_VERIFY2_WITH_TIMEOUT(hasRow(model, QStringLiteral("live-1")), describe(model), 20000);

    // The service goes away: the channel drops and the poll, at its pace without the channel,
    // finds the service gone.
    m_service.stop();
    QTRY_VERIFY2_WITH_TIMEOUT(!model.channelUp() && !model.online(), describe(model), 20000);
    QVERIFY(hasRow(model, QStringLiteral("live-1"))); // the last rows stay on show

    // It comes back on its port: the poll finds it, and the channel is taken again at once.
    QVERIFY(m_service.start());
    QTRY_VERIFY2_WITH_TIMEOUT(model.channelUp() && model.online(), describe(model), 20000);
    QVERIFY(m_service.hook(prompt(QStringLiteral("live-2"))));
    QTRY_VERIFY2_WITH_TIMEOUT(hasRow(model, QStringLiteral("live-2")), describe(model), 20000);
}

void ModelLiveTest::aBurstOfAThousandEventsIsAFewReads()
{
    Model model;
    model.setPollIntervals(kHour, kHour);
    QStringList order;
    PollHooks hooks;
    hooks.publish = [&order](const Rows &, const Limits &) { order << QStringLiteral("publish"); };
    hooks.handle = [&order](bool, const ChatSnaps &, const LimitSnaps &) { order << QStringLiteral("handle"); };
    hooks.updateStatusItem = [&order] { order << QStringLiteral("status"); };
    model.setHooks(hooks);
    QSignalSpy polled(&model, &Model::polled);
    model.start();
    model.followChanges();
    QTRY_VERIFY2_WITH_TIMEOUT(model.channelUp() && model.online(), describe(model), 20000);
    const int before = static_cast<int>(model.rows().size());
    polled.clear();
    order.clear();

    // A thousand chats start at once: one write into the spool, as a flood of hooks lands.
    using namespace varnel::service;
    std::string block;
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    for (int i = 0; i < 1000; ++i) {
        const QJsonObject p = prompt(QStringLiteral("burst-%1").arg(i));
        block += (block.empty() ? "" : "\n")
                 + makeSpoolLine(EventKind::Hook, QJsonDocument(p).toJson(QJsonDocument::Compact).toStdString(),
                                 Hints{}, now + i * 0.001);
    }
    const Paths paths = pathsForHome(m_service.home().toStdString());
    QCOMPARE(static_cast<int>(appendToSpool(paths, block, false, monotonicSeconds() + 5)),
             static_cast<int>(AppendResult::Written));

    QTRY_VERIFY2_WITH_TIMEOUT(static_cast<int>(model.rows().size()) == before + 1000, describe(model), 30000);
    QVERIFY2(polled.size() <= 4, QByteArray::number(polled.size()) + " reads for one burst");
    // Every read is passed on in the model's one order.
    for (int i = 0; i < order.size(); i += 3)
        QCOMPARE(order.mid(i, 3), (QStringList{"publish", "handle", "status"}));
}

QTEST_GUILESS_MAIN(ModelLiveTest)
#include "tst_model_live.moc"
