/*
 * Keeps one WebSocket connection open over a plain QTcpSocket. connectNow() opens it,
 * onConnected() writes the upgrade request, and onReadyRead() gathers bytes in m_buffer for
 * readHandshake() and then readFrames(). Failures go through drop(), which resets the connection
 * state and arms the retry timer, so the cycle begins again. m_socket doubles as the state:
 * non-null means an attempt or an open connection, null means a pause or not started.
 */
#include "model/ServiceChannel.h"

#include "model/ServiceAddress.h"
#include "platform/ServiceOwnership.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

namespace {

constexpr quint8 kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA;
constexpr qsizetype kMaxHeadBytes = 8 * 1024;
// Compared byte for byte with the payload, so the same JSON with other spacing would not count as
// a notice.
const QByteArray kNotice = QByteArrayLiteral(R"({"notice":"change"})");

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    for (char &c : out)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return out;
}

} // namespace

ServiceChannel::ServiceChannel(QObject *parent) : QObject(parent)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ServiceChannel::connectNow);
    m_handshakeTimer.setSingleShot(true);
    connect(&m_handshakeTimer, &QTimer::timeout, this,
            [this] { drop(QStringLiteral("the service did not open the channel in time")); });
    m_ping.setInterval(kPingEveryMs);
    connect(&m_ping, &QTimer::timeout, this, [this] { sendFrame(kPing, {}); });
}

ServiceChannel::~ServiceChannel()
{
    if (m_socket) {
        // Signals are cut first: abort() can emit disconnected, which would run drop() and emit
        // upChanged() from an object being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

void ServiceChannel::start()
{
    if (m_started)
        return;
    m_started = true;
    const QUrl base(serviceBase());
    m_host = base.host();
    m_port = static_cast<quint16>(base.port(80));
    connectNow();
}

void ServiceChannel::retryNow()
{
    // An existing socket means an attempt is already running. m_noNotices stays set until a later
    // handshake succeeds, so until then only the retry timer reconnects.
    if (!m_started || m_socket || m_noNotices)
        return;
    m_retry.stop();
    connectNow();
}

void ServiceChannel::connectNow()
{
    if (m_socket)
        return;
    m_buffer.clear();
    m_handshaken = false;
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &ServiceChannel::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &ServiceChannel::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this,
            [this] { drop(QStringLiteral("the service closed the channel")); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        drop(m_socket ? m_socket->errorString() : QString());
    });
    // Started before connecting, so the limit covers the TCP connection as well as the HTTP
    // upgrade.
    m_handshakeTimer.start(kHandshakeTimeoutMs);
    m_socket->connectToHost(m_host, m_port);
}

void ServiceChannel::onConnected()
{
    if (!ServiceOwnership::connectionIsOwn(m_socket->socketDescriptor())) {
        drop(QStringLiteral("what listens on the service's address is not this user's service"));
        return;
    }
    // QUrl gives an IPv6 host without brackets, but the header needs them: "::1" with port 7676
    // becomes "[::1]:7676".
    const QByteArray hostPort = (m_host.contains(QLatin1Char(':')) ? '[' + m_host.toUtf8() + ']' : m_host.toUtf8())
                                + ':' + QByteArray::number(m_port);
    const QByteArray key = randomBytes(16).toBase64();
    // The reply a WebSocket server must derive from this key; readHandshake() compares it to know
    // that the peer understood this very request.
    m_accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                   .toBase64();
    // The service takes its socket only from its own origin, the one its page has.
    m_socket->write("GET /live HTTP/1.1\r\nHost: " + hostPort
                    + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: " + key + "\r\nOrigin: http://" + hostPort + "\r\n\r\n");
}

void ServiceChannel::onReadyRead()
{
    if (!m_socket)
        return;
    m_buffer += m_socket->readAll();
    if (!m_handshaken && !readHandshake())
        return;
    readFrames();
}

bool ServiceChannel::readHandshake()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    // False without a drop means that the head is still incomplete and the next read continues it;
    // the size limit stops a head that never ends.
    if (end < 0) {
        if (m_buffer.size() > kMaxHeadBytes)
            drop(QStringLiteral("not an answer of the service"));
        return false;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    // Bytes after the blank line stay in the buffer: frames can arrive in the same read as the
    // head.
    m_buffer.remove(0, end + 4);
    if (!lines.value(0).startsWith("HTTP/1.1 101 ")) {
        drop(QStringLiteral("the service refused the channel: ") + QString::fromUtf8(lines.value(0).trimmed()));
        return false;
    }
    bool accepted = false, notices = false;
    for (const QByteArray &raw : lines.mid(1)) {
        const qsizetype colon = raw.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = raw.left(colon).trimmed().toLower(), value = raw.mid(colon + 1).trimmed();
        accepted = accepted || (name == "sec-websocket-accept" && value == m_accept);
        notices = notices || (name == "x-varnel-notices" && value == "1");
    }
    if (!accepted) {
        drop(QStringLiteral("not an answer of the service"));
        return false;
    }
    if (!notices) {
        // Drops with its own fixed pause, which leaves the doubling retry pause as it was.
        m_noNotices = true;
        drop(QStringLiteral("the service sends no change notices (an older one)"), kNoNoticesRetryMs);
        return false;
    }
    m_handshaken = true;
    m_noNotices = false;
    m_handshakeTimer.stop();
    // The pause is reset only after a full handshake, so a listener that accepts connections but
    // fails the upgrade is still asked less and less often.
    m_retryMs = kFirstRetryMs;
    m_error.clear();
    m_ping.start();
    setUp(true);
    emit changed();
    // The signals above run outside code, so the socket is checked again before frames are read.
    return m_socket != nullptr;
}

bool ServiceChannel::readFrames()
{
    while (m_socket && m_buffer.size() >= 2) {
        const auto b0 = static_cast<quint8>(m_buffer[0]), b1 = static_cast<quint8>(m_buffer[1]);
        // The service sends whole, unmasked frames only.
        if ((b0 & 0x80) == 0 || (b0 & 0x70) != 0 || (b1 & 0x80) != 0) {
            drop(QStringLiteral("not a frame of the service"));
            return false;
        }
        // Lengths up to 125 sit in the second byte; 126 means that the next two bytes hold it,
        // high byte first. For 0x81 0x7E 0x01 0x2C the length is 300 and the payload starts at 4,
        // so the loop waits for 304 bytes.
        qint64 length = b1 & 0x7F;
        qsizetype at = 2;
        if (length == 126) {
            if (m_buffer.size() < 4)
                return true;
            length = (static_cast<quint8>(m_buffer[2]) << 8) | static_cast<quint8>(m_buffer[3]);
            at = 4;
        } else if (length == 127) {
            length = kMaxFrameBytes + 1; // never one of the service's messages
        }
        // Refused from the header alone, before the payload is waited for.
        if (length > kMaxFrameBytes) {
            drop(QStringLiteral("a frame too large for a notice"));
            return false;
        }
        if (m_buffer.size() < at + length)
            return true;
        const QByteArray payload = m_buffer.mid(at, length);
        // An incomplete frame never gets here: its bytes stay in the buffer, and the next read
        // parses them again from the header.
        m_buffer.remove(0, at + length);
        switch (b0 & 0x0F) {
        case kText:
            // Only the notice counts; anything else the service may say later is not for us.
            if (payload == kNotice)
                emit changed();
            break;
        case kPing:
            sendFrame(kPong, payload);
            break;
        case kPong:
            break;
        case kClose:
            drop(QStringLiteral("the service closed the channel"));
            return false;
        default:
            drop(QStringLiteral("not a frame of the service"));
            return false;
        }
    }
    return m_socket != nullptr;
}

void ServiceChannel::sendFrame(quint8 opcode, const QByteArray &payload)
{
    if (!m_socket || !m_handshaken)
        return;
    // A client masks every frame; the payloads here are at most a pong's few bytes.
    QByteArray frame;
    // The high bit marks a whole message here and a masked payload in the next byte. An empty ping
    // goes out as 0x89 0x80 and four mask bytes.
    frame += static_cast<char>(0x80 | opcode);
    frame += static_cast<char>(0x80 | std::min<qsizetype>(payload.size(), 125));
    const QByteArray mask = randomBytes(4);
    frame += mask;
    for (qsizetype i = 0; i < std::min<qsizetype>(payload.size(), 125); ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    m_socket->write(frame);
}

void ServiceChannel::drop(const QString &why, int retryMs)
{
    // One loss can raise both an error and a disconnect; the first call clears m_socket and the
    // second ends here.
    if (!m_socket)
        return;
    m_error = why;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // Deletion is deferred because drop() often runs inside a signal of this same socket.
    socket->deleteLater();
    m_handshakeTimer.stop();
    m_ping.stop();
    m_handshaken = false;
    m_buffer.clear();
    // Without a given pause the waits run 250, 500, 1000, 2000, 4000, 8000 and then 10000 ms from
    // there on.
    if (retryMs < 0) {
        retryMs = m_retryMs;
        m_retryMs = std::min(m_retryMs * 2, kLongestRetryMs);
    }
    m_retry.start(retryMs);
    // Comes last, so a slot that calls retryNow() finds the old socket gone and can reconnect at
    // once.
    setUp(false);
}

void ServiceChannel::setUp(bool up)
{
    // Only a real change is announced: repeated failed attempts emit nothing.
    if (m_up == up)
        return;
    m_up = up;
    emit upChanged(up);
}
