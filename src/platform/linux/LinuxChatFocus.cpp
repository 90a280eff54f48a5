#include "platform/linux/LinuxChatFocus.h"

#include "platform/LinkOpener.h"

#include "platform/linux/LinuxChatPresence.h"
#include "platform/linux/ProcessTree.h"
#include "platform/linux/X11Windows.h"
#include "platform/linux/XcbAtoms.h"

#include <QDesktopServices>
#include <QHash>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstring>

namespace {

struct Step {
    QStringList args;
    bool mayFail = false; // a nicety: its failure does not fail the whole
};

// Asks the terminal for the steps one after the other; calls `done` once, with an empty text when
// every step that must work did, else with a short note for the user.
void runSteps(const TerminalCall &call, QList<Step> steps, const QString &gone, std::function<void(const QString &)> done)
{
    if (steps.isEmpty())
        return done(QString());
    const Step step = steps.takeFirst();
    askTerminal(call, step.args, LinuxChatFocus::kCommandTimeoutMs, false,
                [call, steps, gone, done, step](const TerminalAnswer &answer) {
                    switch (answer.outcome) {
                    case TerminalAnswer::Outcome::NotStarted:
                        return done(QStringLiteral("%1 non disponibile").arg(call.program));
                    case TerminalAnswer::Outcome::TimedOut:
                        return done(QStringLiteral("%1 non risponde").arg(call.program));
                    case TerminalAnswer::Outcome::Failed:
                        if (!step.mayFail)
                            return done(gone);
                        break;
                    case TerminalAnswer::Outcome::Done:
                        break;
                    }
                    runSteps(call, steps, gone, done);
                });
}

const QString kWindowGone = QStringLiteral("La finestra della chat non esiste più");

// The X11 top-level window holding `window`, 0 when there is none: a Wayland terminal's WINDOWID
// (konsole sets 2) names no X11 window.
quint32 x11TopLevelOf(quint32 window)
{
    xcb_connection_t *c = x11Connection();
    if (!c || window == 0)
        return 0;
    return x11TopLevel(c, window).value_or(XCB_WINDOW_NONE);
}

// Under a compositor that does not take an X11 client's word (sway only marks the window urgent),
// the X11 window is raised through the compositor, and through X11 when the compositor does not
// list it.
void raiseClientTerminal(CompositorWindows *compositor, qint64 pid, quint64 start, std::function<void(const QString &)> done);

void raiseX11ThroughCompositor(CompositorWindows *compositor, const FocusTarget &t, std::function<void(const QString &)> done)
{
    const quint32 top = x11TopLevelOf(t.window);
    if (top == 0) {
        // A Wayland terminal's WINDOWID: its client leads to the window, when the link names it.
        if (t.pid > 0)
            return raiseClientTerminal(compositor, t.pid, t.start, done);
        QTimer::singleShot(0, [done] { done(kWindowGone); });
        return;
    }
    compositor->list([compositor, top, done](std::optional<CompositorWindowList> windows) {
        const std::optional<CompositorWindow> listed = windows ? CompositorWindowRules::x11(*windows, top) : std::nullopt;
        if (!listed)
            return done(LinuxChatFocus::activateX11Window(top));
        compositor->activate(*listed, done);
    });
}

// After the pane was selected: the terminal window holding a tmux client that shows it, found by
// walking up from the client's process to the process that owns a window, is raised. A terminal
// that cannot be found is no failure (the pane is selected), as under X11 without WINDOWID.
void raiseTmuxClientTerminal(CompositorWindows *compositor, const TerminalCall &tmux, const QString &pane,
                             quint32 linkWindow, std::function<void(const QString &)> done)
{
    askTerminal(tmux, {QStringLiteral("list-clients"), QStringLiteral("-F"), QStringLiteral("#{client_pid} #{pane_id}")},
                LinuxChatFocus::kCommandTimeoutMs, true,
                [compositor, pane, linkWindow, done](const TerminalAnswer &answer) {
                    const QList<qint64> clients = answer.outcome == TerminalAnswer::Outcome::Done
                        ? LinuxChatPresence::tmuxClientsShowing(answer.output, pane)
                        : QList<qint64>();
                    compositor->list([compositor, clients, linkWindow, done](std::optional<CompositorWindowList> windows) {
                        if (!windows)
                            return done(QString());
                        std::optional<CompositorWindow> terminal = CompositorWindowRules::windowHolding(*windows, clients);
                        if (!terminal)
                            terminal = CompositorWindowRules::x11(*windows, x11TopLevelOf(linkWindow));
                        if (!terminal)
                            return done(QString());
                        compositor->activate(*terminal, done);
                    });
                });
}

const QString kChatEnded = QStringLiteral("La chat non è più in esecuzione");

// A chat run straight in a terminal: the window of the nearest process up from its client. The
// start time is checked when the windows are at hand, so a client that ended (and whose id went to
// another process) meanwhile raises nothing.
void raiseClientTerminal(CompositorWindows *compositor, qint64 pid, quint64 start, std::function<void(const QString &)> done)
{
    compositor->list([compositor, pid, start, done](std::optional<CompositorWindowList> windows) {
        if (!isSameProcess(pid, start))
            return done(kChatEnded);
        if (!windows)
            return done(QStringLiteral("Il compositore non risponde"));
        const std::optional<CompositorWindow> terminal = CompositorWindowRules::windowHolding(*windows, {pid});
        if (!terminal)
            return done(QStringLiteral("Nessuna finestra contiene la chat"));
        compositor->activate(*terminal, done);
    });
}

} // namespace

QString LinuxChatFocus::activateX11Window(quint32 window)
{
    xcb_connection_t *c = x11Connection();
    if (!c)
        return QStringLiteral("Finestra raggiungibile solo sotto X11");
    const std::optional<xcb_window_t> client = x11TopLevel(c, window);
    if (!client)
        return kWindowGone; // no such window (any more)

    const xcb_atom_t active = x11Atom(c, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE)
        return QStringLiteral("Il gestore delle finestre non risponde");
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = *client;
    ev.type = active;
    ev.data.data32[0] = 2; // the request comes from a pager-like tool acting for the user
    ev.data.data32[1] = XCB_CURRENT_TIME;
    ev.data.data32[2] = XCB_WINDOW_NONE;
    xcb_send_event(c, 0, x11Root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&ev));
    xcb_flush(c);
    return QString();
}

QString LinuxChatFocus::activateX11WindowHolding(qint64 pid)
{
    xcb_connection_t *c = x11Connection();
    if (!c)
        return QStringLiteral("La finestra della chat si raggiunge solo attraverso il compositore");
    // Each managed window by the process that says it made it; then the nearest of them up from
    // the chat's client (its shell, the terminal).
    QHash<qint64, xcb_window_t> byProcess;
    for (xcb_window_t w : x11ClientList(c))
        if (const quint32 owner = x11WindowPid(c, w); owner != 0 && !byProcess.contains(owner))
            byProcess.insert(owner, w);
    for (qint64 p : processAndAncestors(pid))
        if (const auto it = byProcess.constFind(p); it != byProcess.constEnd())
            return activateX11Window(*it);
    return QStringLiteral("Nessuna finestra contiene la chat");
}

void LinuxChatFocus::focus(const FocusTarget &t, std::function<void(const QString &)> done)
{
    // `done` always runs after focus() returned, as for the commands that finish later.
    const auto later = [done](const QString &failure) {
        QTimer::singleShot(0, [done, failure] { done(failure); });
    };
    if (t.kind == FocusTarget::Kind::X11) {
        if (!m_compositor)
            return later(activateX11Window(t.window));
        return raiseX11ThroughCompositor(m_compositor, t, done);
    }
    if (t.kind == FocusTarget::Kind::Process) {
        if (!isSameProcess(t.pid, t.start))
            return later(kChatEnded);
        if (!m_compositor)
            return later(activateX11WindowHolding(t.pid));
        return raiseClientTerminal(m_compositor, t.pid, t.start, done);
    }

    const std::optional<TerminalCall> call = terminalCall(t, m_programs);
    switch (t.kind) {
    case FocusTarget::Kind::X11:
    case FocusTarget::Kind::Process:
        return;
    case FocusTarget::Kind::Tmux: {
        const QString gone = QStringLiteral("Il pannello tmux della chat non esiste più");
        if (!call)
            return later(gone);
        const QList<Step> steps = {
            {{QStringLiteral("select-window"), QStringLiteral("-t"), t.pane}, false},
            {{QStringLiteral("select-pane"), QStringLiteral("-t"), t.pane}, false},
            // Brings the pane's session to the client last used, when one is attached.
            {{QStringLiteral("switch-client"), QStringLiteral("-t"), t.pane}, true},
        };
        const quint32 window = t.window;
        CompositorWindows *compositor = m_compositor;
        const TerminalCall tmux = *call;
        const QString pane = t.pane;
        runSteps(*call, steps, gone, [done, window, compositor, tmux, pane](const QString &failure) {
            if (!failure.isEmpty())
                return done(failure);
            if (!compositor) {
                // The terminal holding the client is raised too, when the chat said which it is.
                if (window != 0)
                    activateX11Window(window);
                return done(failure);
            }
            raiseTmuxClientTerminal(compositor, tmux, pane, window, done);
        });
        return;
    }
    case FocusTarget::Kind::Kitty: {
        const QString gone = QStringLiteral("La finestra kitty della chat non esiste più");
        if (!call)
            return later(gone);
        runSteps(*call,
                 {{{QStringLiteral("focus-window"), QStringLiteral("--match"), QStringLiteral("id:%1").arg(t.window)},
                   false}},
                 gone, done);
        return;
    }
    case FocusTarget::Kind::WezTerm: {
        const QString gone = QStringLiteral("Il pannello WezTerm della chat non esiste più");
        if (!call)
            return later(gone);
        runSteps(*call, {{{QStringLiteral("activate-pane"), QStringLiteral("--pane-id"), t.pane}, false}}, gone, done);
        return;
    }
    }
}

FocusSchemeHandler::FocusSchemeHandler(LinkOpener &opener) : QObject(&opener), m_opener(opener)
{
    QDesktopServices::setUrlHandler(ChatLinks::focusScheme(), this, "handleUrl");
}

FocusSchemeHandler::~FocusSchemeHandler()
{
    QDesktopServices::unsetUrlHandler(ChatLinks::focusScheme());
}

void FocusSchemeHandler::handleUrl(const QUrl &url)
{
    m_opener.open(url);
}

void installFocusSchemeHandler(LinkOpener &opener)
{
    if (!opener.findChild<FocusSchemeHandler *>(QString(), Qt::FindDirectChildrenOnly))
        new FocusSchemeHandler(opener);
}
