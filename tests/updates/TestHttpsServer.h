#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <functional>

// A small HTTPS/1.1 server on a free loopback port, for tests of the update checker. It presents
// the certificate it is given, records every request and answers with what the handler says:
// a plain body, a body without a declared length, an endless body, or nothing at all.
class TestHttpsServer : public QTcpServer {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };
    struct Response {
        int status = 200;
        QByteArray body;
        bool declareLength = true; // otherwise the body ends when the connection closes
        bool endless = false;      // repeat `body` for as long as the client reads
        bool hang = false;         // never answer
    };
    using Handler = std::function<Response(const Request &)>;

    TestHttpsServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent = nullptr);

    QUrl url(const QString &path) const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void respondWith(const QByteArray &body, int status = 200);

    QList<Request> requests;
    int handshakes = 0; // TLS sessions that completed

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    Handler m_handler;
};
