#pragma once

// The real terminals the open-chat tests drive: tmux on a socket of the test's own, and a kitty
// with remote control on a socket in the test's folder, ended by its process id.

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <optional>

// Runs tmux on the test's socket and returns what it printed; `ok` tells whether it worked.
inline QString tmux(const QString &socket, const QStringList &args, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket} + args);
    const bool done = p.waitForFinished(20000);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Starts a tmux server of the test's own on `socket`, with a detached session `session` of one
// window, 80 by 24; true once it runs. It is ended with "kill-server" on the same socket.
inline bool startTmuxServer(const QString &socket, const QString &session)
{
    // Inside a tmux of the user's own, tmux would otherwise look there first.
    qunsetenv("TMUX");
    bool ok = false;
    tmux(socket, {QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"), QStringLiteral("-d"),
                  QStringLiteral("-s"), session, QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"),
                  QStringLiteral("24")},
         &ok);
    return ok;
}

class KittyInstance {
public:
    KittyInstance() = default;
    ~KittyInstance() { stop(); }
    KittyInstance(const KittyInstance &) = delete;
    KittyInstance &operator=(const KittyInstance &) = delete;

    // Starts kitty on the display, its first window running a long sleep, listening on
    // "unix:<folder>/kitty.sock"; true once it answers there.
    bool start(const QString &folder)
    {
        const QString socket = folder + QStringLiteral("/kitty.sock");
        m_to = QStringLiteral("unix:") + socket;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("kitty"),
                        {QStringLiteral("--config"), QStringLiteral("NONE"), QStringLiteral("-o"),
                         QStringLiteral("allow_remote_control=yes"), QStringLiteral("--listen-on"), m_to,
                         QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("sleep 600")});
        if (!m_process.waitForStarted(20000))
            return false;
        return QTest::qWaitFor([&] { return QFileInfo(socket).exists() && remote({QStringLiteral("ls")}); }, 60000);
    }

    // The address for "kitty @ --to".
    QString to() const { return m_to; }

    // `kitty @ --to <socket> <args>`: what it printed, nothing when it failed.
    std::optional<QByteArray> remote(const QStringList &args) const
    {
        QProcess p;
        p.start(QStringLiteral("kitty"), QStringList{QStringLiteral("@"), QStringLiteral("--to"), m_to} + args);
        if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput();
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QString m_to;
};
