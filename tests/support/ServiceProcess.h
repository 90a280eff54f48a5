#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// The real local service (build/bin/varnel-service serve) on a free port, with a HOME of its own.
// Ended by its process id when the object goes. Started again, it keeps its port and HOME, as a
// service restarted by the user's session manager does.
class ServiceProcess {
public:
    // On a free port chosen at the first start, or on this one.
    explicit ServiceProcess(quint16 port = 0) : m_port(port) {}

    static QString binary()
    {
        return qEnvironmentVariable("VARNEL_BINARY_DIR") + QStringLiteral("/bin/varnel-service");
    }

    bool start()
    {
        if (!m_home.isValid())
            return false;
        if (m_port == 0) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return false;
            m_port = probe.serverPort();
        }
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
        m_process.setProcessEnvironment(environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binary(), {QStringLiteral("serve")});
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 15000) {
            if (get(QStringLiteral("/api/health")).value(QStringLiteral("ok")).toBool())
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    ~ServiceProcess() { stop(); }

    // SIGTERM to the process this object started, SIGKILL if it does not go.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

    QString base() const { return m_base; }
    QString home() const { return m_home.path(); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("VARNEL_BASE"), m_base);
        return env;
    }

    // Runs `varnel-service hook` with one Claude Code hook payload, as Claude Code would.
    bool hook(const QJsonObject &payload) { return command(QStringLiteral("hook"), payload); }
    // The same for the status line Claude Code refreshes.
    bool statusline(const QJsonObject &payload) { return command(QStringLiteral("statusline"), payload); }

    bool command(const QString &name, const QJsonObject &payload)
    {
        QProcess run;
        run.setProcessEnvironment(environment());
        run.start(binary(), {name});
        if (!run.waitForStarted(10000))
            return false;
        run.write(QJsonDocument(payload).toJson(QJsonDocument::Compact));
        run.closeWriteChannel();
        if (!run.waitForFinished(10000)) {
            run.kill();
            run.waitForFinished(5000);
            return false;
        }
        return run.exitCode() == 0;
    }

    QJsonObject get(const QString &path)
    {
        QNetworkRequest request(QUrl(m_base + path));
        request.setRawHeader("X-Tavrin", "1");
        request.setTransferTimeout(3000);
        QNetworkReply *reply = m_net.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonObject out = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return out;
    }

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QNetworkAccessManager m_net;
    quint16 m_port = 0;
    QString m_base;
};
