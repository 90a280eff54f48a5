/*
 * Runs the service binary as a child process and forwards HTTP to it through a recording server. A
 * page request enters m_proxy, its handler repeats it with httpExchange on m_port, and the reply
 * goes back the same way. start() has to come first: it picks the port that the forwarder,
 * environment(), run() and state() share. The service and the one-shot commands get the same
 * environment, so they meet in one private HOME and at one address.
 */
#include "RealService.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// Port 0 lets the system pick an unused port. The probe closes when it goes out of scope, which
// frees the number for the service to bind.
int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Failure shows in the status: 502 stays when the connection is refused or no complete header
// arrives, so callers need no separate error path.
TestHttpServer::Response httpExchange(int port, const QByteArray &method, const QByteArray &path,
                                      const QMap<QByteArray, QByteArray> &headers, const QByteArray &body)
{
    TestHttpServer::Response out;
    out.status = 502;
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!s.waitForConnected(3000))
        return out;
    QByteArray raw = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    // These three headers are written by this function itself. Passing the caller's copies on
    // would send them twice, and a copied length could disagree with the body.
    for (auto it = headers.begin(); it != headers.end(); ++it) {
        const QByteArray name = it.key().toLower();
        if (name == "host" || name == "connection" || name == "content-length")
            continue;
        raw += it.key() + ": " + it.value() + "\r\n";
    }
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    s.write(raw);

    QByteArray in;
    int headerEnd = -1;
    qsizetype length = -1;
    while (true) {
        // The 4 is the blank line's "\r\n\r\n". With headerEnd 120 and a length of 15, reading
        // stops at 139 bytes. Without a Content-Length it goes on until the peer closes or stays
        // silent for 25 s.
        if (headerEnd >= 0 && length >= 0 && in.size() >= headerEnd + 4 + length)
            break;
        if (!s.waitForReadyRead(25000)) {
            in += s.readAll();
            break;
        }
        in += s.readAll();
        if (headerEnd < 0 && (headerEnd = int(in.indexOf("\r\n\r\n"))) >= 0) {
            // Splitting on '\n' leaves a '\r' on the lines, which trimmed() removes. The status
            // line has no colon and is skipped.
            for (const QByteArray &line : in.left(headerEnd).split('\n')) {
                const int colon = int(line.indexOf(':'));
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    length = value.toLongLong();
                else if (name == "content-type")
                    out.contentType = value;
            }
        }
    }
    headerEnd = int(in.indexOf("\r\n\r\n"));
    if (headerEnd < 0)
        return out;
    // "HTTP/1.1 304 Not Modified" split at spaces gives "304" at index 1. A line with no second
    // word gives 0.
    out.status = in.left(in.indexOf("\r\n")).split(' ').value(1).toInt();
    out.body = in.mid(headerEnd + 4);
    if (length >= 0)
        out.body.truncate(length);
    return out;
}

RealService::RealService()
{
    // The service lives in another process, so forwarding with blocking calls is safe here.
    m_proxy.setHandler([this](const TestHttpServer::Request &r) {
        return httpExchange(m_port, r.method, r.path, r.headers, r.body);
    });
}

RealService::~RealService()
{
    stopService();
}

void RealService::stopService()
{
    // Does nothing when the process has ended or was not started, so a test may call it before the
    // destructor does.
    if (m_serve.state() != QProcess::NotRunning) {
        m_serve.terminate(); // SIGTERM to the process we started, by its id
        if (!m_serve.waitForFinished(5000)) {
            m_serve.kill();
            m_serve.waitForFinished(2000);
        }
    }
}

QString RealService::binary()
{
    const QString explicitPath = qEnvironmentVariable("VARNEL_SERVICE_BIN");
    if (!explicitPath.isEmpty())
        return explicitPath;
    return qEnvironmentVariable("VARNEL_BINARY_DIR") + QStringLiteral("/bin/varnel-service");
}

QString RealService::serviceBase() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QProcessEnvironment RealService::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("VARNEL_BASE"), serviceBase());
    env.insert(QStringLiteral("TERM_PROGRAM"), QStringLiteral("vscode"));
    env.insert(QStringLiteral("CLAUDE_CODE_ENTRYPOINT"), QStringLiteral("cli"));
    return env;
}

bool RealService::start()
{
    if (!m_home.isValid())
        return false;
    // The port comes before environment(), which writes it into VARNEL_BASE.
    m_port = freePort();
    m_serve.setProcessEnvironment(environment());
    m_serve.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_serve.start(binary(), {QStringLiteral("serve")});
    if (!m_serve.waitForStarted(5000))
        return false;
    // Until the service listens, httpExchange answers 502, which counts as not ready yet.
    return QTest::qWaitFor([&] {
        return httpExchange(m_port, "GET", "/api/health", {{"X-Tavrin", "1"}}, {}).status == 200;
    }, 10000);
}

bool RealService::run(const QString &command, const QJsonObject &payload, QByteArray *output)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(binary(), {command});
    if (!p.waitForStarted(5000))
        return false;
    p.write(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    // Closing the channel gives the command end-of-file on standard input.
    p.closeWriteChannel();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    if (output)
        *output = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QJsonObject RealService::state()
{
    // A failed exchange has an empty body, which parses to an empty object.
    return QJsonDocument::fromJson(httpExchange(m_port, "GET", "/api/state", {{"X-Tavrin", "1"}}, {}).body).object();
}
