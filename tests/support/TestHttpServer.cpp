/*
 * Answers HTTP requests from the Qt event loop of its thread, so nothing is accepted or sent while
 * that loop stands still. Each connection gathers bytes in its own buffer until a whole request
 * can be cut off the front. The request is then recorded, signalled and given to the handler, in
 * that order, so slots and handler already find it in `requests`. Each answer closes its
 * connection.
 */
#include "TestHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// Parses one complete request from the front of `buffer`; false while more bytes are needed.
bool takeRequest(QByteArray &buffer, TestHttpServer::Request &out)
{
    // The buffer is left as it is until the request is complete, so each new piece of data
    // restarts the parse from the top.
    const int headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // trimmed() removes the '\r' that splitting at '\n' leaves behind, and value() yields an empty
    // string for a missing part.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    out.method = requestLine.value(0);
    out.path = requestLine.value(1);
    out.headers.clear();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            out.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A missing or unreadable length counts as 0. With headerEnd at 40 and a length of 5, the body
    // starts at 44 and 49 bytes are needed.
    const int length = out.headers.value("content-length", "0").toInt();
    if (buffer.size() < headerEnd + 4 + length)
        return false;
    out.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    return true;
}

} // namespace

TestHttpServer::TestHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onConnection);
    // Port 0 lets the system choose; port() and base() tell which one it became.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString TestHttpServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void TestHttpServer::respondWith(const QByteArray &body, int status)
{
    m_handler = [body, status](const Request &) {
        Response r;
        r.status = status;
        r.body = body;
        return r;
    };
}

void TestHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Shared with the readyRead handler, which keeps it alive until the socket is destroyed.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            Request request;
            // One read may bring several requests, or only part of one.
            while (takeRequest(*buffer, request)) {
                requests.append(request);
                Q_EMIT requestReceived(request);
                const Response response = m_handler ? m_handler(request) : Response{};
                if (response.hang)
                    continue;
                QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                    + reasonPhrase(response.status) + "\r\nContent-Type: " + response.contentType
                    + "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\n";
                for (const auto &[name, value] : response.headers)
                    bytes += name + ": " + value + "\r\n";
                bytes += "Connection: close\r\n\r\n" + response.body;
                // The client may hang up during the delay, which deletes the socket; the pointer
                // then turns null.
                QPointer<QTcpSocket> target(socket);
                auto send = [target, bytes] {
                    if (!target)
                        return;
                    target->write(bytes);
                    // Closes only after the bytes just queued have been written.
                    target->disconnectFromHost();
                };
                if (response.delayMs > 0)
                    QTimer::singleShot(response.delayMs, socket, send);
                else
                    send();
            }
        });
    }
}
