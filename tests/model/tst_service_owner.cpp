// Anyone may listen on the service's port while the service is not running. The application then
// tells that listener nothing (no poll, no answer, no key) and believes nothing it says; once the
// user's own service holds the port, everything works as before.
#include "OtherAccount.h"
#include "ServiceProcess.h"
#include "model/Model.h"
#include "model/PermissionAnswers.h"
#include "platform/ServiceOwnership.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A state answer with a chat waiting for a permission: what a stranger would show.
const std::string kForgedState = [] {
    const std::string body = R"({"sessions":[{"id":"forged","vis":"visible","state":"needs_you","title":"Forged",)"
                             R"("ask":{"kind":"confirm"}}]})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}();

} // namespace

class ServiceOwnerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aStrangerHearsNothingThenTheOwnServiceIsBelieved();

private:
    quint16 m_port = 0;
};

void ServiceOwnerTest::initTestCase()
{
    if (const std::string why = varnel::test::otherAccountUnavailable(); !why.empty())
        QSKIP(why.c_str());
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    m_port = probe.serverPort();
    probe.close();
    // Read once, at the first request.
    qputenv("VARNEL_BASE", QByteArrayLiteral("http://127.0.0.1:") + QByteArray::number(m_port));
}

void ServiceOwnerTest::aStrangerHearsNothingThenTheOwnServiceIsBelieved()
{
    ServiceProcess service(m_port);
    // The key the application would send, there before the service first starts.
    QVERIFY(QDir().mkpath(service.home() + QStringLiteral("/.claude/tavrin")));
    QFile keyFile(service.home() + QStringLiteral("/.claude/tavrin/answer-key"));
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(QByteArray(64, 'a'));
    keyFile.close();

    QTemporaryDir settingsDir;
    QSettings settings(settingsDir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    Model model;
    PermissionAnswers answers(settings, service.home());
    QSignalSpy polled(&model, &Model::polled);
    QSignalSpy switched(&answers, &PermissionAnswers::switchSent);
    QSignalSpy answered(&answers, &PermissionAnswers::answered);
    {
        varnel::test::OtherAccountListener stranger(m_port, kForgedState);
        QVERIFY2(stranger.failure().empty(), stranger.failure().c_str());
        QVERIFY(ServiceOwnership::ownListeners(QHostAddress::LocalHost, m_port).isEmpty());

        model.refresh();
        // The change channel is tried too, and gets no further than a poll.
        model.followChanges();
        answers.setEnabled(true);
        answers.answer(QStringLiteral("forged"), true, PermissionAnswers::Origin::Bar);
        QTRY_COMPARE_WITH_TIMEOUT(polled.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(switched.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
        QVERIFY(!model.online());
        QVERIFY(model.rows().isEmpty());
        QCOMPARE(switched.at(0).at(1).toBool(), false);
        QCOMPARE(answered.at(0).at(1).toBool(), false);

        // Four connections (a poll, a switch, an answer, the channel), each turned away before a
        // byte was written.
        QTRY_VERIFY_WITH_TIMEOUT(stranger.accepted() >= 4 && stranger.closed() == stranger.accepted(), 20000);
        QCOMPARE(QByteArray::fromStdString(stranger.received()), QByteArray());
        QVERIFY(!model.channelUp());
    }

    // The user's service comes up on the same port: believed at once, the switch goes through.
    QVERIFY(service.start());
    QVERIFY(!ServiceOwnership::ownListeners(QHostAddress::LocalHost, m_port).isEmpty());
    model.refresh();
    QTRY_VERIFY_WITH_TIMEOUT(model.online(), 20000);
    answers.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(switched.size(), 2, 20000);
    QCOMPARE(switched.at(1).at(1).toBool(), true);
    // The channel is taken as soon as a poll has found the user's own service.
    QTRY_VERIFY_WITH_TIMEOUT(model.channelUp(), 20000);
}

QTEST_GUILESS_MAIN(ServiceOwnerTest)
#include "tst_service_owner.moc"
