#include "TestHttpsServer.h"

#include "platform/fake/FakeUrlOpener.h"
#include "updates/UpdateAlerts.h"
#include "updates/UpdateChecker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(UpdateAlert::Kind)

namespace {

// Records every alert and answers with a chosen button.
class RecordingAlerts : public UpdateAlerts {
public:
    int run(const UpdateAlert &alert) override
    {
        shown.append(alert);
        return answer;
    }
    QList<UpdateAlert> shown;
    int answer = 1; // "Più tardi"
};

const QString kAllowedHost = QStringLiteral("varnel.test");
const QString kFailedMessage =
    QStringLiteral("Non riesco a controllare gli aggiornamenti. Verifica la connessione e riprova.");

QByteArray manifest(const QString &version, const QString &url = QStringLiteral("https://varnel.test/Varnel.dmg"),
                    const QStringList &notes = {})
{
    QJsonObject o{{QStringLiteral("version"), version}, {QStringLiteral("url"), url}};
    if (!notes.isEmpty())
        o.insert(QStringLiteral("notes"), QJsonArray::fromStringList(notes));
    return QJsonDocument(o).toJson();
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class UpdateCheckerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_certDir;
    QSslCertificate m_cert;
    QSslKey m_key;

    // One checker over a private settings file, a fake clock and recording alerts and opener.
    struct Harness {
        QTemporaryDir dir;
        std::unique_ptr<QSettings> settings;
        RecordingAlerts alerts;
        FakeUrlOpener opener;
        QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(9, 0), Qt::UTC);
        UpdateCheckerOptions options;
        std::unique_ptr<UpdateChecker> checker;

        Harness()
        {
            settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
            options.current = QStringLiteral("1.0.0");
            options.config.hosts = QStringList{kAllowedHost};
            options.clock = [this] { return now; };
        }
        QString iniPath() const { return dir.filePath(QStringLiteral("settings.ini")); }
        // Writes a setting the way an earlier run left it on disk.
        void store(const QString &key, const QVariant &value)
        {
            settings.reset();
            {
                QSettings writer(iniPath(), QSettings::IniFormat);
                writer.setValue(key, value);
            }
            settings = std::make_unique<QSettings>(iniPath(), QSettings::IniFormat);
        }
        // What a later run reads back from disk.
        QVariant stored(const QString &key)
        {
            settings->sync();
            return QSettings(iniPath(), QSettings::IniFormat).value(key);
        }
        UpdateChecker &make()
        {
            checker = std::make_unique<UpdateChecker>(*settings, alerts, opener, options);
            return *checker;
        }
    };

    void pointAt(Harness &h, const TestHttpsServer &server)
    {
        h.options.config.feed = server.url(QStringLiteral("/varnel/latest.json"));
        h.options.extraCaCertificates = {m_cert};
    }

    // Runs `action` and waits for the check it starts to finish.
    static bool finishes(UpdateChecker &checker, const std::function<void()> &action)
    {
        QSignalSpy done(&checker, &UpdateChecker::finished);
        action();
        if (!checker.checking())
            return false;
        return done.wait(20000) && !checker.checking();
    }

private slots:
    void initTestCase()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QVERIFY(m_certDir.isValid());
        // A throw-away self-signed certificate for 127.0.0.1, trusted by the checker only through
        // its extra CA list.
        QProcess openssl;
        openssl.setWorkingDirectory(m_certDir.path());
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                       "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", "key.pem", "-out",
                       "cert.pem"});
        QVERIFY(openssl.waitForFinished(60000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile certFile(m_certDir.filePath(QStringLiteral("cert.pem")));
        QFile keyFile(m_certDir.filePath(QStringLiteral("key.pem")));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        m_cert = QSslCertificate(&certFile, QSsl::Pem);
        m_key = QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem);
        QVERIFY(!m_cert.isNull());
        QVERIFY(!m_key.isNull());
    }

    void firstLaunchChecksAtOnce_data()
    {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("alerted");
        QTest::addColumn<QString>("message");
        QTest::newRow("newer") << "1.1.0" << true << "Disponibile la versione 1.1.0.";
        QTest::newRow("same") << "1.0.0" << false << "Hai l'ultima versione (1.0.0).";
        QTest::newRow("same, written shorter") << "1.0" << false << "Hai l'ultima versione (1.0.0).";
        QTest::newRow("older") << "0.9.9" << false << "Hai l'ultima versione (1.0.0).";
    }
    void firstLaunchChecksAtOnce()
    {
        QFETCH(QString, offered);
        QFETCH(bool, alerted);
        QFETCH(QString, message);
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(offered, QStringLiteral("https://varnel.test/Varnel.dmg"), {"Più veloce"}));
        Harness h;
        pointAt(h, server);
        UpdateChecker &checker = h.make();
        QVERIFY(!checker.lastCheck());

        QVERIFY(finishes(checker, [&] { checker.start(); }));

        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests.first().method, QByteArray("GET"));
        QCOMPARE(server.requests.first().path, QByteArray("/varnel/latest.json"));
        QCOMPARE(server.requests.first().header("User-Agent"), QByteArray("Varnel/1.0.0"));
        QCOMPARE(checker.lastCheck(), std::optional<QDateTime>(h.now));
        QCOMPARE(h.stored(UpdateChecker::kLastCheckKey).toDateTime(), h.now);
        QCOMPARE(checker.message(), std::optional<QString>(message));
        QCOMPARE(checker.available().has_value(), alerted);
        QCOMPARE(h.alerts.shown.size(), alerted ? 1 : 0);
        if (alerted) {
            QCOMPARE(checker.available()->version, offered);
            QCOMPARE(checker.available()->notes, QStringList{"Più veloce"});
            QCOMPARE(h.alerts.shown.first(), newVersionAlert(*checker.available(), QStringLiteral("1.0.0")));
            QCOMPARE(h.stored(UpdateChecker::kNotifiedKey).toString(), offered);
        } else {
            QVERIFY(!h.stored(UpdateChecker::kNotifiedKey).isValid());
        }
        QVERIFY(h.opener.opened.isEmpty()); // "Più tardi"
    }

    void downloadButton_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("opened");
        QTest::newRow("Scarica") << 0 << true;
        QTest::newRow("Più tardi") << 1 << false;
        QTest::newRow("dismissed") << -1 << false;
    }
    void downloadButton()
    {
        QFETCH(int, answer);
        QFETCH(bool, opened);
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(QStringLiteral("2.0"), QStringLiteral("https://varnel.test/dl/Varnel-2.0.dmg")));
        Harness h;
        pointAt(h, server);
        h.alerts.answer = answer;
        UpdateChecker &checker = h.make();
        QVERIFY(finishes(checker, [&] { checker.check(true); }));
        QCOMPARE(h.opener.opened.size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(h.opener.opened.first(), QUrl(QStringLiteral("https://varnel.test/dl/Varnel-2.0.dmg")));
        // The settings window's "Scarica" opens the same link whatever the alert's answer was.
        checker.openDownload();
        QCOMPARE(h.opener.opened.last(), QUrl(QStringLiteral("https://varnel.test/dl/Varnel-2.0.dmg")));
    }

    void openDownloadWithoutUpdateDoesNothing()
    {
        Harness h;
        h.make().openDownload();
        QVERIFY(h.opener.opened.isEmpty());
    }

    void checksOncePerDay()
    {
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(QStringLiteral("1.0.0")));
        Harness h;
        pointAt(h, server);
        h.store(UpdateChecker::kLastCheckKey, h.now.addSecs(-86399));
        UpdateChecker &checker = h.make();

        checker.start();
        QVERIFY(!checker.checking());
        QCOMPARE(checker.lastCheck(), std::optional<QDateTime>(h.now.addSecs(-86399)));

        h.now = h.now.addSecs(1);
        QVERIFY(finishes(checker, [&] { checker.autoCheckIfDue(); }));
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(checker.lastCheck(), std::optional<QDateTime>(h.now));

        h.now = h.now.addSecs(3600);
        checker.autoCheckIfDue();
        QVERIFY(!checker.checking());
        QCOMPARE(server.requests.size(), 1);
    }

    void unreachableServerIsQuietAndRetriedHourly()
    {
        Harness h;
        h.options.config.feed = QUrl(QStringLiteral("https://127.0.0.1:%1/varnel/latest.json").arg(closedPort()));
        h.options.extraCaCertificates = {m_cert};
        h.options.lookIntervalMs = 50;
        UpdateChecker &checker = h.make();
        QSignalSpy done(&checker, &UpdateChecker::finished);

        checker.start();
        QVERIFY(checker.checking());
        QVERIFY(done.wait(20000));
        QVERIFY(h.alerts.shown.isEmpty());
        QVERIFY(!checker.lastCheck());
        QVERIFY(!checker.message());
        QVERIFY(!checker.available());
        QVERIFY(!h.stored(UpdateChecker::kLastCheckKey).isValid());
        // The next look tries again, since no check has succeeded.
        QVERIFY(done.wait(20000));
        QVERIFY(h.alerts.shown.isEmpty());
    }

    void sameVersionAlertsOnce()
    {
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(QStringLiteral("1.1.0")));
        Harness h;
        pointAt(h, server);
        {
            UpdateChecker &checker = h.make();
            QVERIFY(finishes(checker, [&] { checker.start(); }));
            QCOMPARE(h.alerts.shown.size(), 1);
            h.now = h.now.addSecs(86400);
            QVERIFY(finishes(checker, [&] { checker.autoCheckIfDue(); }));
            QCOMPARE(h.alerts.shown.size(), 1);
            QCOMPARE(checker.available()->version, QStringLiteral("1.1.0"));
            QCOMPARE(checker.message(), std::optional<QString>(QStringLiteral("Disponibile la versione 1.1.0.")));
        }
        // After a restart too.
        h.now = h.now.addSecs(86400);
        UpdateChecker &again = h.make();
        QVERIFY(finishes(again, [&] { again.start(); }));
        QCOMPARE(h.alerts.shown.size(), 1);
        QVERIFY(again.available());
        QCOMPARE(server.requests.size(), 3);

        // A newer version is news again.
        server.respondWith(manifest(QStringLiteral("1.2.0")));
        h.now = h.now.addSecs(86400);
        QVERIFY(finishes(again, [&] { again.autoCheckIfDue(); }));
        QCOMPARE(h.alerts.shown.size(), 2);
        QCOMPARE(h.alerts.shown.last().message, QStringLiteral("Disponibile Varnel 1.2.0"));
    }

    void manualCheckAlwaysAlerts_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<UpdateAlert::Kind>("kind");
        QTest::addColumn<QString>("message");

        const QString failed = kFailedMessage;
        QTest::newRow("newer, told before") << 200 << manifest("1.1.0") << UpdateAlert::Kind::NewVersion
                                            << "Disponibile la versione 1.1.0.";
        QTest::newRow("equal") << 200 << manifest("1.0.0") << UpdateAlert::Kind::UpToDate
                               << "Hai l'ultima versione (1.0.0).";
        QTest::newRow("server error") << 500 << manifest("1.1.0") << UpdateAlert::Kind::Failed << failed;
        QTest::newRow("not found") << 404 << QByteArray() << UpdateAlert::Kind::Failed << failed;
        QTest::newRow("empty answer") << 200 << QByteArray() << UpdateAlert::Kind::Failed << failed;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << UpdateAlert::Kind::Failed << failed;
        QTest::newRow("http link") << 200 << manifest("1.1.0", "http://varnel.test/Varnel.dmg")
                                   << UpdateAlert::Kind::Failed << failed;
        QTest::newRow("foreign host") << 200 << manifest("1.1.0", "https://evil.example/Varnel.dmg")
                                      << UpdateAlert::Kind::Failed << failed;
        QTest::newRow("user-info trick") << 200 << manifest("1.1.0", "https://varnel.test@evil.example/")
                                         << UpdateAlert::Kind::Failed << failed;
        QTest::newRow("no version") << 200 << QByteArray("{\"url\":\"https://varnel.test/\"}")
                                    << UpdateAlert::Kind::Failed << failed;
    }
    void manualCheckAlwaysAlerts()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(UpdateAlert::Kind, kind);
        QFETCH(QString, message);
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(body, status);
        Harness h;
        pointAt(h, server);
        h.store(UpdateChecker::kNotifiedKey, QStringLiteral("1.1.0"));
        UpdateChecker &checker = h.make();

        QVERIFY(finishes(checker, [&] { checker.check(true); }));
        QCOMPARE(h.alerts.shown.size(), 1);
        QCOMPARE(h.alerts.shown.first().kind, kind);
        QCOMPARE(checker.message(), std::optional<QString>(message));
        if (kind == UpdateAlert::Kind::UpToDate)
            QCOMPARE(h.alerts.shown.first(), checkResultAlert(false, QStringLiteral("1.0.0")));
        if (kind == UpdateAlert::Kind::Failed) {
            QCOMPARE(h.alerts.shown.first(), checkResultAlert(true, QStringLiteral("1.0.0")));
            QVERIFY(!checker.lastCheck());
            QVERIFY(!h.stored(UpdateChecker::kLastCheckKey).isValid());
        }
        // The same outcome from an automatic check says nothing at all.
        QVERIFY(finishes(checker, [&] { checker.check(false); }));
        QCOMPARE(h.alerts.shown.size(), 1);
    }

    void failureKeepsWhatWasFound()
    {
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(QStringLiteral("1.1.0")));
        Harness h;
        pointAt(h, server);
        UpdateChecker &checker = h.make();
        QVERIFY(finishes(checker, [&] { checker.check(false); }));
        const QDateTime firstCheck = h.now;

        server.respondWith("oops", 503);
        h.now = h.now.addSecs(90000);
        QSignalSpy changed(&checker, &UpdateChecker::changed);
        QVERIFY(finishes(checker, [&] {
            checker.check(true);
            // A manual check starts with a clean message.
            QVERIFY(!checker.message());
        }));
        QVERIFY(changed.size() >= 2);
        QCOMPARE(checker.available()->version, QStringLiteral("1.1.0"));
        QCOMPARE(checker.lastCheck(), std::optional<QDateTime>(firstCheck));
        QCOMPARE(checker.message(), std::optional<QString>(kFailedMessage));
    }

    void devIsNeverOutdated()
    {
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(QStringLiteral("99.0")));
        Harness h;
        pointAt(h, server);
        h.options.current = QStringLiteral("dev");
        UpdateChecker &checker = h.make();
        QVERIFY(finishes(checker, [&] { checker.start(); }));
        QVERIFY(h.alerts.shown.isEmpty());
        QVERIFY(finishes(checker, [&] { checker.check(true); }));
        QCOMPARE(h.alerts.shown.size(), 1);
        QCOMPARE(h.alerts.shown.first(), checkResultAlert(false, QStringLiteral("dev")));
        QVERIFY(!checker.available());
        QCOMPARE(checker.message(), std::optional<QString>(QStringLiteral("Hai l'ultima versione (dev).")));
        QCOMPARE(server.requests.last().header("User-Agent"), QByteArray("Varnel/dev"));
    }

    void autoCheckOff()
    {
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(QStringLiteral("1.1.0")));
        Harness h;
        pointAt(h, server);
        h.options.lookIntervalMs = 20;
        h.store(UpdateChecker::kAutoCheckKey, false);
        UpdateChecker &checker = h.make();
        QVERIFY(!checker.autoCheck());

        checker.start();
        QVERIFY(!checker.checking());
        QTest::qWait(300); // a dozen hourly looks
        QVERIFY(server.requests.isEmpty());

        QVERIFY(finishes(checker, [&] { checker.check(true); }));
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(h.alerts.shown.size(), 1);

        // Switching it back on is stored, announced, and picked up by the next look.
        QSignalSpy changed(&checker, &UpdateChecker::changed);
        QSignalSpy done(&checker, &UpdateChecker::finished);
        h.now = h.now.addSecs(86400);
        checker.setAutoCheck(true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(h.stored(UpdateChecker::kAutoCheckKey).toString(), QStringLiteral("true"));
        QVERIFY(done.wait(20000));
        QCOMPARE(server.requests.size(), 2);
    }

    void hostileBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("declareLength");
        QTest::addColumn<bool>("endless");
        const QByteArray ten = manifest("1.1.0") + QByteArray(10 * 1024 * 1024, ' ');
        QTest::newRow("10 MB with its length") << ten << true << false;
        QTest::newRow("10 MB without a length") << ten << false << false;
        // Without a size cap this would never finish: the stream never pauses long enough for
        // the time-out.
        QTest::newRow("endless") << QByteArray(16 * 1024, ' ') << false << true;
    }
    void hostileBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, declareLength);
        QFETCH(bool, endless);
        TestHttpsServer server(m_cert, m_key);
        server.setHandler([&](const TestHttpsServer::Request &) {
            TestHttpsServer::Response r;
            r.body = body;
            r.declareLength = declareLength;
            r.endless = endless;
            return r;
        });
        Harness h;
        pointAt(h, server);
        UpdateChecker &checker = h.make();
        QVERIFY(finishes(checker, [&] { checker.check(true); }));
        QCOMPARE(h.alerts.shown.size(), 1);
        QCOMPARE(h.alerts.shown.first().kind, UpdateAlert::Kind::Failed);
        QVERIFY(!checker.lastCheck());
    }

    void untrustedCertificateFails()
    {
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(QStringLiteral("1.1.0")));
        Harness h;
        pointAt(h, server);
        h.options.extraCaCertificates.clear();
        UpdateChecker &checker = h.make();
        QVERIFY(finishes(checker, [&] { checker.check(true); }));
        QCOMPARE(h.alerts.shown.first().kind, UpdateAlert::Kind::Failed);
        QVERIFY(server.requests.isEmpty());
    }

    void stalledServerTimesOut()
    {
        TestHttpsServer server(m_cert, m_key);
        server.setHandler([](const TestHttpsServer::Request &) {
            TestHttpsServer::Response r;
            r.hang = true;
            return r;
        });
        Harness h;
        pointAt(h, server);
        h.options.requestTimeoutMs = 300;
        UpdateChecker &checker = h.make();
        QVERIFY(finishes(checker, [&] { checker.check(true); }));
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(h.alerts.shown.first().kind, UpdateAlert::Kind::Failed);
    }

    void oneCheckAtATime()
    {
        TestHttpsServer server(m_cert, m_key);
        server.respondWith(manifest(QStringLiteral("1.0.0")));
        Harness h;
        pointAt(h, server);
        UpdateChecker &checker = h.make();
        QSignalSpy done(&checker, &UpdateChecker::finished);
        checker.check(true);
        checker.check(true);
        checker.check(false);
        checker.autoCheckIfDue();
        QVERIFY(done.wait(20000));
        QTest::qWait(100);
        QCOMPARE(done.size(), 1);
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(h.alerts.shown.size(), 1);
    }
};

QTEST_GUILESS_MAIN(UpdateCheckerTest)
#include "tst_update_checker.moc"
