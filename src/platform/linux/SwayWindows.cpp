/*
 * Talks to sway over its IPC socket and turns its JSON replies into window lists and success
 * flags. Listing, running commands and focusing all go through request(), which opens one
 * connection per message, checks who serves it, sends header and payload, and gathers the reply
 * until it is whole. Requests share no state, so several can run side by side, and callers hear
 * back from the event loop.
 */
#include "platform/linux/SwayWindows.h"

#include "platform/linux/OwnPeer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <memory>

namespace {

const QByteArray kMagic = QByteArrayLiteral("i3-ipc");
// Magic (6 bytes), payload length (4) and message type (4), so a payload starts at byte 14.
constexpr int kHeader = 6 + 4 + 4;
// A tree of many windows is some hundred kilobytes; nothing sway says comes near this.
constexpr quint32 kMaxAnswer = 64u * 1024 * 1024;

// Walks the tree depth first: a node comes before its children, and tiled children before floating
// ones.
void collect(const QJsonObject &node, CompositorWindowList &out)
{
    // A view (a window) carries its process; containers, workspaces and outputs do not.
    const qint64 pid = node.value(QLatin1String("pid")).toInteger(0);
    if (pid > 0 && node.value(QLatin1String("type")).toString() != QLatin1String("workspace")) {
        CompositorWindow w;
        // Decimal text of sway's container id; activate() parses it back into a number.
        w.handle = QString::number(node.value(QLatin1String("id")).toInteger(0));
        w.pid = pid;
        const qint64 x11 = node.value(QLatin1String("window")).toInteger(0);
        // A missing or null id reads as 0, and one beyond 32 bits becomes 0 instead of being cut
        // down: 0x100000001 would otherwise pass for window 1.
        w.x11Window = x11 > 0 && x11 <= 0xFFFFFFFF ? quint32(x11) : 0;
        w.focused = node.value(QLatin1String("focused")).toBool();
        out.append(w);
    }
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            collect(child.toObject(), out);
    }
}

} // namespace

CompositorWindowList SwayWindows::windowsOfTree(const QJsonDocument &tree)
{
    CompositorWindowList windows;
    collect(tree.object(), windows);
    return windows;
}

bool SwayWindows::commandsSucceeded(const QByteArray &answer)
{
    // Text that is not a JSON array gives an empty one and counts as failure. One failed command
    // among several makes the whole answer false, as does a result without "success".
    const QJsonArray results = QJsonDocument::fromJson(answer).array();
    if (results.isEmpty())
        return false;
    for (const QJsonValue &r : results) {
        if (!r.toObject().value(QLatin1String("success")).toBool())
            return false;
    }
    return true;
}

void SwayWindows::request(MessageType type, const QByteArray &payload,
                          std::function<void(std::optional<QByteArray>)> done)
{
    // Has no parent: finish() is what frees it, and the timer goes with it as its child.
    auto *socket = new QLocalSocket;
    auto *timer = new QTimer(socket);
    auto buffer = std::make_shared<QByteArray>();
    // Answers once; whatever comes after (a late error, the timer) finds nothing left to answer.
    // The socket and its timer go once their signal handlers have returned.
    auto pending = std::make_shared<std::function<void(std::optional<QByteArray>)>>(std::move(done));
    auto finish = [socket, timer, pending](std::optional<QByteArray> answer) {
        if (!*pending)
            return;
        const auto answerOnce = std::move(*pending);
        *pending = nullptr;
        timer->stop();
        // Cut off before abort(), whose own signals would otherwise re-enter these handlers.
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        socket->deleteLater();
        answerOnce(std::move(answer));
    };
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, socket, [finish] { finish(std::nullopt); });
    QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [finish] { finish(std::nullopt); });
    QObject::connect(socket, &QLocalSocket::connected, socket, [socket, finish, type, payload] {
        if (!unixPeerIsOwnUser(socket->socketDescriptor())) {
            qWarning("sway: the IPC socket is not this user's own; not used");
            return finish(std::nullopt);
        }
        QByteArray message = kMagic;
        // Length and type in the machine's own byte order, as sway reads them.
        const quint32 header[2] = {quint32(payload.size()), quint32(type)};
        message.append(reinterpret_cast<const char *>(header), sizeof header);
        message.append(payload);
        socket->write(message);
    });
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer, finish] {
        // The reply may arrive in pieces: for a payload length of 500 this keeps collecting until
        // 514 bytes are buffered.
        buffer->append(socket->readAll());
        if (buffer->size() < kHeader)
            return;
        if (!buffer->startsWith(kMagic))
            return finish(std::nullopt);
        quint32 length = 0;
        // Copied out because byte 6 is not aligned for a 32-bit read.
        std::memcpy(&length, buffer->constData() + 6, sizeof length);
        // Refused before waiting for the payload; the limit also keeps the cast to int below in
        // range.
        if (length > kMaxAnswer)
            return finish(std::nullopt);
        if (quint32(buffer->size() - kHeader) >= length)
            finish(buffer->mid(kHeader, int(length)));
    });
    // Started before connecting, so one limit covers the connection, the peer check and the whole
    // answer.
    timer->start(m_timeoutMs);
    // Deferred, so that `done` runs after request() returned even when connecting fails at once.
    QTimer::singleShot(0, socket, [socket, path = m_socket] { socket->connectToServer(path); });
}

void SwayWindows::list(std::function<void(std::optional<CompositorWindowList>)> done)
{
    request(GetTree, QByteArray(), [done](std::optional<QByteArray> answer) {
        if (!answer)
            return done(std::nullopt);
        QJsonParseError error{};
        const QJsonDocument tree = QJsonDocument::fromJson(*answer, &error);
        // Nothing means sway gave no usable tree, whereas an empty list means a tree without
        // windows.
        if (error.error != QJsonParseError::NoError || !tree.isObject())
            return done(std::nullopt);
        done(windowsOfTree(tree));
    });
}

void SwayWindows::command(const QString &commands, std::function<void(bool)> done)
{
    request(RunCommand, commands.toUtf8(), [done](std::optional<QByteArray> answer) {
        // False also covers a missing or late answer, so it does not prove that sway did nothing.
        done(answer && commandsSucceeded(*answer));
    });
}

void SwayWindows::activate(const CompositorWindow &window, std::function<void(const QString &)> done)
{
    bool ok = false;
    const qint64 id = window.handle.toLongLong(&ok);
    if (!ok || id <= 0) {
        // Deferred, so the callback runs after activate() has returned on this path too.
        QTimer::singleShot(0, [done] { done(QStringLiteral("La finestra della chat non esiste più")); });
        return;
    }
    command(QStringLiteral("[con_id=%1] focus").arg(id), [done](bool focused) {
        done(focused ? QString() : QStringLiteral("sway non ha portato avanti la finestra della chat"));
    });
}
