#pragma once

#include "TestHttpServer.h"

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

// The real local service (`varnel-service serve`) on a free port with a private HOME, fed through
// its real `hook` and `statusline` commands. The page talks to it through a recording pass-through
// on another port, so a test sees every request exactly as it reached the service.
class RealService {
public:
    RealService();
    ~RealService();
    RealService(const RealService &) = delete;
    RealService &operator=(const RealService &) = delete;

    // Where the binary is: VARNEL_SERVICE_BIN, else <build>/bin/varnel-service.
    static QString binary();
    bool start();
    // Ends the service (the process this object started), leaving the pass-through up.
    void stopService();

    // What the page loads: the pass-through in front of the service.
    QString pageBase() const { return m_proxy.base(); }
    QString serviceBase() const;
    QList<TestHttpServer::Request> &requests() { return m_proxy.requests; }

    // Runs `varnel-service <command>` with `payload` on standard input, as Claude Code does.
    bool run(const QString &command, const QJsonObject &payload, QByteArray *output = nullptr);
    QJsonObject state();
    QString home() const { return m_home.path(); }

private:
    QProcessEnvironment environment() const;

    QTemporaryDir m_home;
    QProcess m_serve;
    int m_port = 0;
    TestHttpServer m_proxy;
};

// One HTTP exchange over a fresh connection, blocking; for a service in another process.
TestHttpServer::Response httpExchange(int port, const QByteArray &method, const QByteArray &path,
                                      const QMap<QByteArray, QByteArray> &headers, const QByteArray &body);
