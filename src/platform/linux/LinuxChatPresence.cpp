#include "platform/linux/LinuxChatPresence.h"

#include "platform/linux/X11Windows.h"
#include "platform/linux/XcbAtoms.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {

// The parent of a process, from /proc; 0 when it cannot be read.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses of its own.
    const QByteArray line = stat.readLine(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

// `pid` is `ancestor` or runs below it (a terminal's shell, and the tmux client in that shell).
bool runsWithin(qint64 pid, qint64 ancestor)
{
    if (ancestor <= 1)
        return false; // init holds everything: no window's process says that much
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        if (pid == ancestor)
            return true;
        pid = parentOf(pid);
    }
    return false;
}

// One of `clients` (process ids) runs in the active window's terminal. A window that does not
// name its process counts only when it is the very window the chat's link names.
bool clientInActiveWindow(const QList<qint64> &clients, quint32 linkWindow)
{
    xcb_connection_t *c = x11Connection();
    if (!c || clients.isEmpty())
        return false;
    const xcb_window_t active = x11ActiveWindow(c);
    if (active == XCB_WINDOW_NONE)
        return false;
    if (const quint32 pid = x11WindowPid(c, active)) {
        for (const qint64 client : clients) {
            if (runsWithin(client, pid))
                return true;
        }
        return false;
    }
    return linkWindow != 0 && x11TopLevel(c, linkWindow) == std::optional<xcb_window_t>(active);
}

bool isActiveTopLevel(quint32 window)
{
    xcb_connection_t *c = x11Connection();
    if (!c || window == 0)
        return false;
    const xcb_window_t active = x11ActiveWindow(c);
    return active != XCB_WINDOW_NONE && x11TopLevel(c, window) == std::optional<xcb_window_t>(active);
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

void LinuxChatPresence::check(const FocusTarget &target, std::function<void(bool)> inFront)
{
    const auto later = [inFront](bool answer) { QTimer::singleShot(0, [inFront, answer] { inFront(answer); }); };
    // With no window named active nobody is looking at a chat: the terminal is not even asked.
    xcb_connection_t *c = x11Connection();
    if (!c || x11ActiveWindow(c) == XCB_WINDOW_NONE)
        return later(false);
    if (target.kind == FocusTarget::Kind::X11)
        return later(isActiveTopLevel(target.window));

    const std::optional<TerminalCall> call = terminalCall(target, m_programs);
    if (!call)
        return later(false);
    QStringList args;
    std::function<bool(const QByteArray &)> shown;
    switch (target.kind) {
    case FocusTarget::Kind::X11:
        return;
    case FocusTarget::Kind::Tmux:
        args = {QStringLiteral("list-clients"), QStringLiteral("-F"), QStringLiteral("#{client_pid} #{pane_id}")};
        shown = [target](const QByteArray &answer) {
            return clientInActiveWindow(tmuxClientsShowing(answer, target.pane), target.window);
        };
        break;
    case FocusTarget::Kind::Kitty:
        args = {QStringLiteral("ls")};
        shown = [target](const QByteArray &answer) {
            const std::optional<quint32> osWindow = kittyOsWindowShowing(answer, target.window);
            return osWindow && isActiveTopLevel(*osWindow);
        };
        break;
    case FocusTarget::Kind::WezTerm:
        args = {QStringLiteral("list-clients"), QStringLiteral("--format"), QStringLiteral("json")};
        shown = [target](const QByteArray &answer) {
            return clientInActiveWindow(weztermClientsShowing(answer, target.pane), 0);
        };
        break;
    }
    // The window system is read again once the terminal answered: that is the moment that counts.
    askTerminal(*call, args, m_timeoutMs, true, [inFront, shown](const TerminalAnswer &answer) {
        inFront(answer.outcome == TerminalAnswer::Outcome::Done && shown(answer.output));
    });
}
