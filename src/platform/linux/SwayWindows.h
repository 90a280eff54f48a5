#pragma once
// sway's windows through its IPC socket (SWAYSOCK): "get_tree" lists every window with its
// process, X11 window and focus; "[con_id=N] focus" raises one, and the floating panel is kept on
// every workspace and placed with "sticky enable" and "move position", which sway does not take
// from an X11 client's own hints. A socket whose server is not this user's is never spoken to.
#include "platform/linux/CompositorWindows.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

class SwayWindows : public CompositorWindows {
public:
    // Long enough for a busy compositor; an answer later than this counts as none.
    static constexpr int kTimeoutMs = 3000;
    enum MessageType : quint32 { RunCommand = 0, GetTree = 4 };

    explicit SwayWindows(QString socketPath, int timeoutMs = kTimeoutMs)
        : m_socket(std::move(socketPath)), m_timeoutMs(timeoutMs)
    {
    }

    void list(std::function<void(std::optional<CompositorWindowList>)> done) override;
    void activate(const CompositorWindow &window, std::function<void(const QString &failure)> done) override;

    // Runs sway commands (";"-separated, criteria allowed); `done` gets whether every one worked.
    void command(const QString &commands, std::function<void(bool ok)> done);

    // One request on a connection of its own; the answer's payload, or nothing (no answer in
    // time, not this user's sway, not sway's framing).
    void request(MessageType type, const QByteArray &payload, std::function<void(std::optional<QByteArray>)> done);

    // The windows of a "get_tree" answer (tiled and floating, on every output and workspace).
    static CompositorWindowList windowsOfTree(const QJsonDocument &tree);
    // Whether every command of a "run_command" answer succeeded.
    static bool commandsSucceeded(const QByteArray &answer);

private:
    QString m_socket;
    int m_timeoutMs;
};
