#include "platform/linux/LinuxChatPresence.h"

#include "platform/linux/ProcessTree.h"
#include "platform/linux/X11Windows.h"
#include "platform/linux/XcbAtoms.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

// What is in front, read from the window system: the focused window's process (0 when it does
// not say) and its X11 top-level window (0 for a Wayland window, or none at all).
struct LinuxChatPresence::Front {
    qint64 pid = 0;
    quint32 x11 = 0;
    bool any() const { return pid > 0 || x11 != 0; }
};

namespace {

using Front = LinuxChatPresence::Front;

Front x11Front()
{
    xcb_connection_t *c = x11Connection();
    if (!c)
        return {};
    const xcb_window_t active = x11ActiveWindow(c);
    if (active == XCB_WINDOW_NONE)
        return {};
    return {qint64(x11WindowPid(c, active)), quint32(active)};
}

// The X11 top-level window holding `window`, 0 when there is none (a Wayland terminal's WINDOWID
// names no X11 window).
quint32 topLevelOf(quint32 window)
{
    xcb_connection_t *c = x11Connection();
    if (!c || window == 0)
        return 0;
    return x11TopLevel(c, window).value_or(XCB_WINDOW_NONE);
}

// One of `clients` (process ids) runs in the terminal in front. A window that does not name its
// process counts only when it is the very window the chat's link names.
bool clientInFront(const QList<qint64> &clients, quint32 linkWindow, const Front &front)
{
    if (clients.isEmpty() || !front.any())
        return false;
    if (front.pid > 0) {
        for (const qint64 client : clients) {
            if (runsWithin(client, front.pid))
                return true;
        }
        return false;
    }
    const quint32 top = topLevelOf(linkWindow);
    return top != 0 && top == front.x11;
}

bool windowInFront(quint32 window, const Front &front)
{
    const quint32 top = topLevelOf(window);
    return top != 0 && top == front.x11;
}

// kitty has said "is_active" since 0.27 where 0.26 said "is_active_tab", and its windows'
// "is_focused" meant what "is_active" means now: the active window of its tab.
bool flag(const QJsonObject &o, const char *now, const char *before)
{
    const QJsonValue v = o.value(QLatin1String(now));
    return v.isBool() ? v.toBool() : o.value(QLatin1String(before)).toBool();
}

} // namespace

QList<qint64> LinuxChatPresence::tmuxClientsShowing(const QByteArray &answer, const QString &pane)
{
    QList<qint64> clients;
    for (const QByteArray &line : answer.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(' ');
        if (fields.size() != 2 || QString::fromUtf8(fields.at(1)) != pane)
            continue;
        bool ok = false;
        const qint64 pid = fields.at(0).toLongLong(&ok);
        if (ok && pid > 0)
            clients.append(pid);
    }
    return clients;
}

std::optional<quint32> LinuxChatPresence::kittyOsWindowShowing(const QByteArray &answer, quint32 window)
{
    for (const QJsonValue &os : QJsonDocument::fromJson(answer).array()) {
        const QJsonObject osWindow = os.toObject();
        for (const QJsonValue &tabValue : osWindow.value(QLatin1String("tabs")).toArray()) {
            const QJsonObject tab = tabValue.toObject();
            for (const QJsonValue &w : tab.value(QLatin1String("windows")).toArray()) {
                const QJsonObject win = w.toObject();
                if (win.value(QLatin1String("id")).toInteger(-1) != qint64(window))
                    continue;
                const qint64 platformWindow = osWindow.value(QLatin1String("platform_window_id")).toInteger(0);
                if (!flag(tab, "is_active", "is_active_tab") || !flag(win, "is_active", "is_focused")
                    || platformWindow <= 0 || platformWindow > 0xFFFFFFFF)
                    return std::nullopt;
                return quint32(platformWindow);
            }
        }
    }
    return std::nullopt;
}

QList<qint64> LinuxChatPresence::weztermClientsShowing(const QByteArray &answer, const QString &pane)
{
    QList<qint64> clients;
    bool ok = false;
    const qint64 paneId = pane.toLongLong(&ok);
    if (!ok)
        return clients;
    for (const QJsonValue &v : QJsonDocument::fromJson(answer).array()) {
        const QJsonObject client = v.toObject();
        // The command's own connection is listed too, with no focused pane.
        if (client.value(QLatin1String("focused_pane_id")).toInteger(-1) != paneId)
            continue;
        const qint64 pid = client.value(QLatin1String("pid")).toInteger(0);
        if (pid > 0)
            clients.append(pid);
    }
    return clients;
}

void LinuxChatPresence::readFront(CompositorWindows *compositor, std::function<void(Front)> done)
{
    if (!compositor)
        return done(x11Front());
    compositor->list([done](std::optional<CompositorWindowList> windows) {
        const std::optional<CompositorWindow> focused =
            windows ? CompositorWindowRules::focused(*windows) : std::nullopt;
        done(focused ? Front{focused->pid, focused->x11Window} : Front{});
    });
}

void LinuxChatPresence::check(const FocusTarget &target, std::function<void(bool)> inFront)
{
    const auto later = [inFront](bool answer) { QTimer::singleShot(0, [inFront, answer] { inFront(answer); }); };
    // With no window named active nobody is looking at a chat: the terminal is not even asked.
    // (Under a Wayland compositor X11 names no window while a Wayland one has the focus: the
    // compositor is asked once the terminal answered.)
    if (!m_compositor && !x11Front().any())
        return later(false);
    if (target.kind == FocusTarget::Kind::X11) {
        const quint32 window = target.window;
        if (!m_compositor)
            return later(windowInFront(window, x11Front()));
        // A Wayland terminal's WINDOWID names no X11 window: then its client, when the link names it.
        const qint64 pid = target.pid;
        const quint64 start = target.start;
        return readFront(m_compositor, [inFront, window, pid, start](const Front &front) {
            inFront(windowInFront(window, front)
                    || (topLevelOf(window) == 0 && pid > 0 && isSameProcess(pid, start) && clientInFront({pid}, 0, front)));
        });
    }
    if (target.kind == FocusTarget::Kind::Process) {
        // The client runs in the window in front; a client that ended is in front of nobody, even
        // when its id went to a process that runs there now.
        const qint64 pid = target.pid;
        const quint64 start = target.start;
        if (!m_compositor)
            return later(isSameProcess(pid, start) && clientInFront({pid}, 0, x11Front()));
        return readFront(m_compositor, [inFront, pid, start](const Front &front) {
            inFront(isSameProcess(pid, start) && clientInFront({pid}, 0, front));
        });
    }

    const std::optional<TerminalCall> call = terminalCall(target, m_programs);
    if (!call)
        return later(false);
    QStringList args;
    std::function<bool(const QByteArray &, const Front &)> shown;
    switch (target.kind) {
    case FocusTarget::Kind::X11:
    case FocusTarget::Kind::Process:
        return;
    case FocusTarget::Kind::Tmux:
        args = {QStringLiteral("list-clients"), QStringLiteral("-F"), QStringLiteral("#{client_pid} #{pane_id}")};
        shown = [target](const QByteArray &answer, const Front &front) {
            return clientInFront(tmuxClientsShowing(answer, target.pane), target.window, front);
        };
        break;
    case FocusTarget::Kind::Kitty:
        args = {QStringLiteral("ls")};
        shown = [target](const QByteArray &answer, const Front &front) {
            const std::optional<quint32> osWindow = kittyOsWindowShowing(answer, target.window);
            return osWindow && windowInFront(*osWindow, front);
        };
        break;
    case FocusTarget::Kind::WezTerm:
        args = {QStringLiteral("list-clients"), QStringLiteral("--format"), QStringLiteral("json")};
        shown = [target](const QByteArray &answer, const Front &front) {
            return clientInFront(weztermClientsShowing(answer, target.pane), 0, front);
        };
        break;
    }
    // The window system is read again once the terminal answered: that is the moment that counts.
    askTerminal(*call, args, m_timeoutMs, true, [compositor = m_compositor, inFront, shown](const TerminalAnswer &answer) {
        if (answer.outcome != TerminalAnswer::Outcome::Done)
            return inFront(false);
        const QByteArray output = answer.output;
        readFront(compositor, [inFront, shown, output](const Front &front) { inFront(shown(output, front)); });
    });
}
