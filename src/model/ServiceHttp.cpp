/*
 * Runs one HTTP request over its own TCP connection and hands the outcome to a callback. The
 * Exchange constructor starts the timer and the connection, onConnected() writes the request, and
 * onReadyRead() collects bytes that complete() tries to read as a whole answer. Success goes
 * straight to deliver(), failure through finish() to the same place. An empty m_done marks the
 * exchange as over, and the reading and delivering steps return at once when they find it so.
 */
#include "model/ServiceHttp.h"

#include "model/ServiceAddress.h"
#include "platform/ServiceOwnership.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace ServiceHttp {

namespace {

// One exchange: lives as a child of the caller's context and deletes itself when done.
class Exchange : public QObject {
public:
    Exchange(QObject *context, Request request, std::function<void(const ServiceAnswer &)> done)
        : QObject(context), m_request(std::move(request)), m_done(std::move(done)), m_socket(new QTcpSocket(this))
    {
        const QUrl base(serviceBase());
        m_host = base.host();
        m_port = static_cast<quint16>(base.port(80));
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { finish(QStringLiteral("no answer in time")); });
        connect(m_socket, &QTcpSocket::connected, this, &Exchange::onConnected);
        connect(m_socket, &QTcpSocket::readyRead, this, &Exchange::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] {
            // Takes in what is still unread before the end of the stream is judged. If that
            // already delivers the answer, complete() finds m_done empty and does nothing.
            onReadyRead();
            complete(true);
        });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // The service closes after its answer: the end of the stream is the end of the body.
            if (error == QAbstractSocket::RemoteHostClosedError)
                complete(true);
            else
                finish(m_socket->errorString());
        });
        m_timer.start(m_request.timeoutMs);
        m_socket->connectToHost(m_host, m_port);
    }

private:
    void onConnected()
    {
        if (!ServiceOwnership::connectionIsOwn(m_socket->socketDescriptor())) {
            finish(QStringLiteral("what listens on the service's address is not this user's service"));
            return;
        }
        const bool hasBody = m_request.method == "POST";
        const QByteArray host = (m_host.contains(QLatin1Char(':')) ? '[' + m_host.toUtf8() + ']' : m_host.toUtf8())
                                + ':' + QByteArray::number(m_port);
        QByteArray head = m_request.method + ' ' + m_request.path.toUtf8() + " HTTP/1.1\r\nHost: " + host
                          + "\r\nX-Tavrin: 1\r\nConnection: close\r\n";
        if (hasBody)
            head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(m_request.body.size())
                    + "\r\n";
        for (const auto &[name, value] : std::as_const(m_request.headers))
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        m_socket->write(head);
        if (hasBody)
            m_socket->write(m_request.body);
    }

    void onReadyRead()
    {
        if (!m_done)
            return;
        m_buffer += m_socket->readAll();
        // Bounds memory even when the answer states no length; the extra allowance is for the
        // head.
        if (m_buffer.size() > m_request.maxBytes + kMaxHeadBytes) {
            finish(QStringLiteral("the answer is too long"));
            return;
        }
        complete(false);
    }

    // Reads the answer once its head has arrived; `closed` says the service has ended the stream.
    void complete(bool closed)
    {
        if (!m_done)
            return;
        // Parsing starts over from the first byte on each read, so no half-read state has to be
        // kept between calls.
        const qsizetype headEnd = m_buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (closed)
                finish(QStringLiteral("not an HTTP answer"));
            return;
        }
        const QList<QByteArray> lines = m_buffer.left(headEnd).split('\n');
        const QByteArray statusLine = lines.value(0).trimmed();
        bool ok = false;
        // In "HTTP/1.1 200 OK" the three characters from position 9 are "200". Without the prefix,
        // ok stays false and the answer is refused below.
        const int status = statusLine.startsWith("HTTP/1.") ? statusLine.mid(9, 3).toInt(&ok) : 0;
        if (!ok || status < 100) {
            finish(QStringLiteral("not an HTTP answer"));
            return;
        }
        // Stays -1 when no Content-Length comes; the body then runs to the end of the stream.
        qint64 length = -1;
        ServiceAnswer answer;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong(&ok);
            else if (name == "etag")
                answer.etag = value;
            else if (name == "transfer-encoding") {
                // Chunked bodies are not decoded here, so such an answer is refused rather than
                // passed on with chunk sizes inside the body.
                finish(QStringLiteral("not an answer of the service"));
                return;
            }
        }
        // The 4 is the blank line. With headEnd 120 and 174 bytes buffered, 50 belong to the body;
        // a stated length of 80 waits for 30 more, or fails if the stream has ended.
        const qint64 have = m_buffer.size() - headEnd - 4;
        if (length > m_request.maxBytes) {
            finish(QStringLiteral("the answer is too long"));
            return;
        }
        // These statuses carry no body, yet a 304 may state the length of the one it stands for;
        // waiting for those bytes would end in a time-out or a cut-short error.
        if (status == 304 || status == 204)
            length = 0;
        if (length >= 0 ? have < length : !closed) {
            if (closed)
                finish(QStringLiteral("the answer was cut short"));
            return;
        }
        answer.status = status;
        // With a stated length, bytes beyond it are left out; -1 takes everything that remains.
        answer.body = m_buffer.mid(headEnd + 4, length >= 0 ? length : -1);
        deliver(answer);
    }

    void finish(const QString &error)
    {
        // The status stays 0, which is how answered() tells a failure from an answer of the
        // service.
        ServiceAnswer answer;
        answer.error = error;
        deliver(answer);
    }

    void deliver(const ServiceAnswer &answer)
    {
        if (!m_done)
            return;
        auto done = std::move(m_done);
        // A moved-from std::function may still hold something, so it is emptied explicitly: the
        // other steps rely on this test.
        m_done = nullptr;
        m_timer.stop();
        m_socket->disconnect(this);
        m_socket->abort();
        // Deferred, since this usually runs inside a signal of the socket that the exchange owns.
        deleteLater();
        // Called last and from a local copy: the callback may destroy the context, and this object
        // with it, so no member is touched afterwards.
        done(answer);
    }

    static constexpr qint64 kMaxHeadBytes = 64 * 1024;

    Request m_request;
    std::function<void(const ServiceAnswer &)> m_done;
    QTcpSocket *m_socket;
    QTimer m_timer;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_buffer;
};

} // namespace

void send(QObject *context, Request request, std::function<void(const ServiceAnswer &)> done)
{
    new Exchange(context, std::move(request), std::move(done));
}

} // namespace ServiceHttp
