/*
 * Starts the built varnel-service on a free loopback port with a temporary HOME, waits until its
 * health endpoint answers, and lets a test reach it over HTTP or through hook runs. start() has to
 * come first: it picks the port and sets the base address that get(), hook() and environment()
 * read. VARNEL_BASE carries that address to the serve process and to the hook processes, so both
 * work with the same service.
 */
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
// Ended by its process id when the object goes.
class ServiceProcess {
public:
    static QString binary()
    {
        return qEnvironmentVariable("VARNEL_BINARY_DIR") + QStringLiteral("/bin/varnel-service");
    }

    bool start()
    {
        if (!m_home.isValid())
            return false;
        {
            // Port 0 lets the system pick a free port. The inner scope closes the probe, so the
            // service can bind that port itself.
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return false;
            m_port = probe.serverPort();
        }
        // Must be set before environment() is called, which copies it into VARNEL_BASE.
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
        m_process.setProcessEnvironment(environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binary(), {QStringLiteral("serve")});
        if (!m_process.waitForStarted(10000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 15000) {
            // While the service is not up, get() yields an empty object, so "ok" reads as false
            // and the loop tries again.
            if (get(QStringLiteral("/api/health")).value(QStringLiteral("ok")).toBool())
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    ~ServiceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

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
    bool hook(const QJsonObject &payload)
    {
        QProcess hook;
        hook.setProcessEnvironment(environment());
        hook.start(binary(), {QStringLiteral("hook")});
        if (!hook.waitForStarted(10000))
            return false;
        hook.write(QJsonDocument(payload).toJson(QJsonDocument::Compact));
        // End of input tells the hook that the payload is complete.
        hook.closeWriteChannel();
        return hook.waitForFinished(10000) && hook.exitCode() == 0;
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
    // The destructor body stops the process before the members go, so the directory outlives its
    // user.
    QTemporaryDir m_home;
    QProcess m_process;
    QNetworkAccessManager m_net;
    quint16 m_port = 0;
    QString m_base;
};
