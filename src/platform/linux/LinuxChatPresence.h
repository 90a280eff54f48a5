#pragma once

#include "platform/ChatPresence.h"
#include "platform/linux/TerminalCommand.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Whether a chat is in front, asked of the X server and the chat's terminal:
// - an X11 window: the top-level window holding it is the active one;
// - tmux: an attached client shows the chat's pane as the active pane of its current window, and
//   the active window is the terminal holding that client (the window's process is the client's
//   own or one of its ancestors);
// - kitty: the chat's window is the active one of the active tab, in the OS window that is active;
// - WezTerm: a client's focused pane is the chat's, and the active window is that client's.
// Off X11 (Wayland) nothing is in front.
class LinuxChatPresence : public ChatPresence {
public:
    // Long enough for kitty, whose remote control starts a Python of its own (about a second on
    // a busy machine); short enough that an alert held for the answer still comes when it means
    // something.
    static constexpr int kAnswerTimeoutMs = 3000;

    explicit LinuxChatPresence(TerminalPrograms programs = {}, int answerTimeoutMs = kAnswerTimeoutMs)
        : m_programs(std::move(programs)), m_timeoutMs(answerTimeoutMs)
    {
    }

    void check(const FocusTarget &target, std::function<void(bool inFront)> inFront) override;

    // What the terminals' answers say, apart from the window system.
    // tmux "list-clients -F '#{client_pid} #{pane_id}'": the clients whose current window has
    // `pane` as its active pane.
    static QList<qint64> tmuxClientsShowing(const QByteArray &answer, const QString &pane);
    // kitty "@ ls": the X11 window of the OS window where `window` is the active window of the
    // active tab; nothing when it is not (or the listing does not say).
    static std::optional<quint32> kittyOsWindowShowing(const QByteArray &answer, quint32 window);
    // WezTerm "cli list-clients --format json": the clients whose focused pane is `pane`.
    static QList<qint64> weztermClientsShowing(const QByteArray &answer, const QString &pane);

private:
    TerminalPrograms m_programs;
    int m_timeoutMs;
};
