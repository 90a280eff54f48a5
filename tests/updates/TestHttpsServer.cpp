/*
 * Answers HTTPS requests on a loopback port from the Qt event loop, giving every connection a TLS
 * socket with the configured certificate and key. Once a header block is complete, the request is
 * recorded and the handler chooses the response. The head goes out at once, and the body follows
 * in pieces: whenever encrypted bytes leave the socket, a shared pump function tops its queue up
 * again. That keeps memory use low for huge or endless bodies.
 */
#include "TestHttpsServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>

#include <memory>

namespace {

// Cuts only the request line and headers off the buffer, and leaves it untouched until the blank
// line after them has arrived.
bool takeRequest(QByteArray &buffer, TestHttpsServer::Request &out)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    out.method = first.value(0);
    out.path = first.value(1);
    out.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            out.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    buffer.remove(0, end + 4);
    return true;
}

// Keeps at most this much queued in the socket, so a large body goes out only as fast as the
// client takes it.
constexpr qint64 kQueued = 128 * 1024;

} // namespace

TestHttpsServer::TestHttpsServer(const QSslCertificate &certificate, const QSslKey &key, QObject *parent)
    : QTcpServer(parent), m_certificate(certificate), m_key(key)
{
    listen(QHostAddress::LocalHost, 0);
}

QUrl TestHttpsServer::url(const QString &path) const
{
    // The path is appended straight after the port, so it must bring its own leading slash.
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void TestHttpsServer::respondWith(const QByteArray &body, int status)
{
    m_handler = [body, status](const Request &) {
        Response r;
        r.status = status;
        r.body = body;
        return r;
    };
}

// QTcpServer calls this with the raw descriptor of each new connection; overriding it is what puts
// a TLS socket in place of the plain one.
void TestHttpsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Certificate and key must be in place before the handshake starts at the end of this method.
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates here
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Counts completed handshakes only; a client that breaks off during one is not included.
    connect(socket, &QSslSocket::encrypted, this, [this] { ++handshakes; });

    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        Request request;
        if (!takeRequest(*buffer, request))
            return;
        requests.append(request);
        const Response response = m_handler ? m_handler(request) : Response{};
        if (response.hang)
            return;

        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n"
                          "Content-Type: application/json\r\nConnection: close\r\n";
        // Without a length the client can tell the end of the body only by the connection closing.
        // An endless body has no length to declare.
        if (response.declareLength && !response.endless)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "\r\n";
        socket->write(head);

        // The body is fed in pieces as the socket drains, so the server never queues more than
        // the client is willing to read.
        auto sent = std::make_shared<qsizetype>(0);
        QPointer<QSslSocket> target(socket);
        // Owned by the connection made below, so it lives as long as the socket. It holds the
        // socket only through a QPointer and does not capture itself, which would keep it alive
        // for ever.
        auto pump = std::make_shared<std::function<void()>>();
        *pump = [target, sent, response] {
            if (!target || target->state() != QAbstractSocket::ConnectedState)
                return;
            // Both queues count: plain bytes still to be encrypted and encrypted bytes still to be
            // sent.
            while (target->bytesToWrite() + target->encryptedBytesToWrite() < kQueued) {
                if (!response.endless && *sent >= response.body.size()) {
                    target->disconnectFromHost();
                    return;
                }
                // A body of 40000 bytes goes out as 16384, 16384 and 7232, and then the socket
                // closes. An endless one repeats its first 16 KiB.
                const qsizetype from = response.endless ? 0 : *sent;
                const QByteArray piece = response.body.mid(from, 16 * 1024);
                // Reached for an endless response with an empty body, which would otherwise loop
                // here without queuing anything.
                if (piece.isEmpty()) {
                    target->disconnectFromHost();
                    return;
                }
                target->write(piece);
                *sent += piece.size();
            }
        };
        // Connected before the first call, so that each later write to the network triggers a
        // refill.
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, [pump](qint64) { (*pump)(); });
        (*pump)();
    });
    // Comes last so that the handlers above are connected before the handshake can emit anything.
    socket->startServerEncryption();
}
