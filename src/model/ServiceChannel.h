#pragma once
// The application's line to hear of changes the moment the local service applies them: the
// service's own WebSocket (/live), held open. The service sends a short notice on it whenever what
// the dashboard shows has changed; the model then reads the state at once with an ordinary request.
//
// Why a WebSocket rather than a held request: the service already keeps one for the page, with
// its rules (the service's own origin, one message at a time, small frames only) and its notices,
// so the application adds no new route and the service one kind of reader; and a held request
// would hold a worker of the service or need a parked kind of answer of its own.
//
// Like every exchange with the service, nothing is sent before the kernel has said that the
// listener belongs to this user, and the service must say that it sends notices
// ("X-Varnel-Notices: 1" in its handshake): an older one keeps its socket for polls only, and
// then the channel counts as down (the model polls as before).
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

class ServiceChannel : public QObject {
    Q_OBJECT
public:
    // Retry pauses after a failure: the first, doubling up to the longest; an older service that
    // sends no notices is asked again after kNoNoticesRetryMs.
    static constexpr int kFirstRetryMs = 250;
    static constexpr int kLongestRetryMs = 10000;
    static constexpr int kNoNoticesRetryMs = 60000;
    // The handshake must be over within this time.
    static constexpr int kHandshakeTimeoutMs = 4000;
    // The service ends a socket that says nothing for 5 minutes: a ping keeps it.
    static constexpr int kPingEveryMs = 60000;
    // A notice is a few bytes; a frame larger than this is not one of the service's.
    static constexpr qint64 kMaxFrameBytes = 1024;

    explicit ServiceChannel(QObject *parent = nullptr);
    ~ServiceChannel() override;

    // Connects, and keeps connecting after every loss.
    void start();
    bool isUp() const { return m_up; }
    // Tries again now rather than at the end of the current pause (the service answers again),
    // unless the service said it sends no notices.
    void retryNow();
    // Why the channel is down, for diagnostics; empty while it is up.
    QString lastError() const { return m_error; }

signals:
    // The channel is up (the service will tell every change) or down (it will not).
    void upChanged(bool up);
    // What the service shows has changed since the last notice. Also sent once the channel is
    // up, since changes made while it was down were told to nobody.
    void changed();

private:
    void connectNow();
    void onConnected();
    void onReadyRead();
    bool readHandshake();
    // Takes the frames the buffer holds; false when the connection was dropped.
    bool readFrames();
    void sendFrame(quint8 opcode, const QByteArray &payload);
    void drop(const QString &why, int retryMs = -1);
    void setUp(bool up);

    QTcpSocket *m_socket = nullptr;
    QTimer m_retry, m_handshakeTimer, m_ping;
    QByteArray m_buffer, m_accept;
    QString m_host, m_error;
    quint16 m_port = 0;
    bool m_started = false, m_handshaken = false, m_up = false, m_noNotices = false;
    int m_retryMs = kFirstRetryMs;
};
