#pragma once

#include "platform/ChatPresence.h"
#include "platform/linux/CompositorWindows.h"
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
// Under a Wayland compositor the focused window is asked of the compositor instead (X11 names no
// window while a Wayland one has the focus); without one, off X11 nothing is in front.
class LinuxChatPresence : public ChatPresence {
public:
    struct Front;
    // Long enough for kitty, whose remote control starts a Python of its own (about a second on
    // a busy machine); short enough that an alert held for the answer still comes when it means
    // something.
    static constexpr int kAnswerTimeoutMs = 3000;

    explicit LinuxChatPresence(TerminalPrograms programs = {}, int answerTimeoutMs = kAnswerTimeoutMs,
                               CompositorWindows *compositor = nullptr)
        : m_programs(std::move(programs)), m_timeoutMs(answerTimeoutMs), m_compositor(compositor)
    {
    }
    // The Wayland compositor to ask what is in front; null asks X11. It must outlive this.
    void setCompositor(CompositorWindows *compositor) { m_compositor = compositor; }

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
    static void readFront(CompositorWindows *compositor, std::function<void(Front)> done);

    TerminalPrograms m_programs;
    int m_timeoutMs;
    CompositorWindows *m_compositor = nullptr;
};
