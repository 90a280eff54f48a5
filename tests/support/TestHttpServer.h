#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QTcpServer>

#include <functional>

// A small HTTP/1.1 server on a free loopback port, for tests of HTTP clients: it records every
// request and answers with whatever the test's handler says, late or never if asked.
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        bool hasHeader(const QByteArray &name) const { return headers.contains(name.toLower()); }
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers; // sent besides the usual ones
        int delayMs = 0;
        bool hang = false; // never answer; the connection stays open until the client gives up
    };
    using Handler = std::function<Response(const Request &)>;

    explicit TestHttpServer(QObject *parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    QString base() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers every request with this body.
    void respondWith(const QByteArray &body, int status = 200);

    QList<Request> requests;

Q_SIGNALS:
    void requestReceived(const TestHttpServer::Request &request);

private:
    void onConnection();

    QTcpServer m_server;
    Handler m_handler;
};
