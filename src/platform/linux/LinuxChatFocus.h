#pragma once

#include "platform/ChatFocus.h"
#include "platform/linux/CompositorWindows.h"
#include "platform/linux/TerminalCommand.h"

#include <QObject>
#include <QString>

// Focuses a chat's target with the terminals' own remote commands and the window manager:
// tmux select-window/select-pane on the chat's server socket, "kitty @ focus-window",
// "wezterm cli activate-pane", and for an X11 window the _NET_ACTIVE_WINDOW request to the window
// manager, or under a Wayland compositor the compositor's own way. Every command is one program
// with an argument list, never a shell.
class LinuxChatFocus : public ChatFocus {
public:
    using Programs = TerminalPrograms;
    // A command that has not finished by then counts as failed (and is stopped). Generous: a
    // terminal's remote control (kitty's starts a Python program) takes seconds on a busy machine,
    // and a slow terminal is not a gone one.
    static constexpr int kCommandTimeoutMs = 10000;

    LinuxChatFocus() = default;
    explicit LinuxChatFocus(Programs programs, CompositorWindows *compositor = nullptr)
        : m_programs(std::move(programs)), m_compositor(compositor)
    {
    }
    // Under a Wayland compositor, terminal windows are found and raised through it (an X11
    // client can raise no Wayland window); null uses X11 alone. It must outlive this.
    void setCompositor(CompositorWindows *compositor) { m_compositor = compositor; }

    void focus(const FocusTarget &target, std::function<void(const QString &failure)> done) override;

    // Asks the window manager to activate the top-level window holding `window` on the
    // application's X11 connection. Empty on success, else a short note.
    static QString activateX11Window(quint32 window);
    // A chat run straight in an X11 terminal: activates the managed window of the nearest process
    // up from its client; empty when asked, else a note for the user.
    static QString activateX11WindowHolding(qint64 pid);

private:
    Programs m_programs;
    CompositorWindows *m_compositor = nullptr;
};

// Makes QDesktopServices::openUrl hand links of the own scheme to `opener`, wherever in the
// application they are opened. Call once at start; the registration ends when `opener` is
// destroyed.
class LinkOpener;
void installFocusSchemeHandler(LinkOpener &opener);

// The registered handler: a child of the opener that unregisters itself before it goes.
class FocusSchemeHandler : public QObject {
    Q_OBJECT
public:
    explicit FocusSchemeHandler(LinkOpener &opener);
    ~FocusSchemeHandler() override;

public slots:
    void handleUrl(const QUrl &url);

private:
    LinkOpener &m_opener;
};
