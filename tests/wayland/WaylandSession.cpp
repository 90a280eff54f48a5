/*
 * Builds a private headless desktop and runs programs in it. start() makes a temporary folder, an
 * environment that points into it and a session bus, then hands over to the compositor's own start
 * method, which polls until the compositor answers and XWayland has a display. Everything passes
 * through m_env: a program gets the environment as it stands when it is launched, so a variable
 * has to be inserted before the launch that needs it. Long-running programs are kept in
 * m_processes and ended from the back, so the compositor goes before the bus it uses. The start
 * methods report failure as text and leave what is already running to stop().
 */
#include "WaylandSession.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <csignal>
#include <functional>
#include <pwd.h>
#include <unistd.h>

namespace {

// QTest::qWaitFor keeps handling events between two tries of the condition. That is what lets
// QProcess notice and reap a child that died, after which the kill(pid, 0) probes in the start
// methods fail as they expect.
bool waitFor(const std::function<bool()> &condition, int ms)
{
    return QTest::qWaitFor(condition, ms);
}

} // namespace

// A test that is not root keeps its own account. Root becomes nobody, looked up in the account
// database, with 65534 used when there is no such entry.
uid_t WaylandSession::sessionUid()
{
    if (::getuid() != 0)
        return ::getuid();
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_uid : 65534;
}

// Mirrors sessionUid(): both look at the user id to decide, so the user and the group come from
// the same account.
gid_t WaylandSession::sessionGid()
{
    if (::getuid() != 0)
        return ::getgid();
    const passwd *pw = ::getpwnam("nobody");
    return pw ? pw->pw_gid : 65534;
}

// A test that returns early on a failed start still ends its programs and removes its folder here.
// After an explicit stop() this finds nothing left to do.
WaylandSession::~WaylandSession()
{
    stop();
}

// Depends on m_uid, which start() sets before its first launch. setpriv changes the ids and then
// execs the program in the same process, so the process id that spawn() returns is the program's
// own. --clear-groups drops the supplementary groups that root would otherwise pass on.
QStringList WaylandSession::asSessionUser(const QString &program, const QStringList &args) const
{
    if (::getuid() == m_uid)
        return QStringList{program} + args;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(m_uid),
                       QStringLiteral("--regid=%1").arg(m_gid), QStringLiteral("--clear-groups"), program}
           + args;
}

// Returns the process id, or 0 when the program did not start within 20 s; in that case the
// QProcess is destroyed here and nothing is recorded. The environment is copied in at this point,
// so later changes to m_env do not reach the program.
qint64 WaylandSession::spawn(const QString &program, const QStringList &args, const QString &logName)
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(m_env);
    p->setWorkingDirectory(m_folder);
    // QProcess opens the log itself, under the test's account, so the session's account needs no
    // right to create it. The name should end in .log, because log() collects files by that
    // ending.
    p->setStandardOutputFile(m_folder + QLatin1Char('/') + logName);
    p->setStandardErrorFile(m_folder + QLatin1Char('/') + logName);
    const QStringList line = asSessionUser(program, args);
    p->start(line.first(), line.mid(1));
    if (!p->waitForStarted(20000))
        return 0;
    const qint64 pid = p->processId();
    m_processes.push_back(std::move(p));
    return pid;
}

namespace {

// Asks politely first: up to 10 s after SIGTERM, then SIGKILL and up to 5 s more. Waiting also
// reaps the child, so its process id does not linger as a zombie.
void endProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
    }
}

} // namespace

// Ends one program ahead of stop(). An unknown id is ignored. A program that has already finished
// reports id 0, so its own former id no longer finds it and its entry waits for stop().
void WaylandSession::end(qint64 pid)
{
    for (auto it = m_processes.begin(); it != m_processes.end(); ++it) {
        if ((*it)->processId() == pid) {
            endProcess(**it);
            // Erasing invalidates the iterator, so the loop has to be left right after it.
            m_processes.erase(it);
            return;
        }
    }
}

// May be called repeatedly, and after a start() that failed halfway: an empty process list and an
// empty folder name are both skipped.
void WaylandSession::stop()
{
    m_compositorPid = m_plasmaShellPid = m_kdedPid = 0;
    while (!m_processes.empty()) {
        // The back of the list is the newest program. On KWin this ends plasmashell, kded and the
        // activity manager first, then the compositor, then the two buses they were connected to.
        endProcess(*m_processes.back());
        m_processes.pop_back();
    }
    if (!m_folder.isEmpty()) {
        // The folder goes last, once the programs that keep their sockets, logs and home in it
        // have been ended.
        QDir(m_folder).removeRecursively();
        m_folder.clear();
    }
}

// Blocks for up to timeoutMs, then kills the program. What it returns is standard output alone, so
// an error message on standard error does not show up in the answer.
QByteArray WaylandSession::run(const QString &program, const QStringList &args, bool *ok, int timeoutMs) const
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.setWorkingDirectory(m_folder);
    const QStringList line = asSessionUser(program, args);
    p.start(line.first(), line.mid(1));
    const bool finished = p.waitForFinished(timeoutMs);
    if (!finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    // A program that could not be started still has the default normal exit status and exit code
    // 0, so the two exit checks are not enough without finished.
    if (ok)
        *ok = finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}

// Joins the last 3000 bytes of every *.log in the folder, which keeps a failure message readable
// while showing the end, where the cause tends to be. Name and text go into one arg() call, so a
// "%1" inside a log is not taken for a placeholder.
QString WaylandSession::log() const
{
    QString all;
    for (const QString &name : QDir(m_folder).entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile f(m_folder + QLatin1Char('/') + name);
        if (f.open(QIODevice::ReadOnly))
            all += QStringLiteral("--- %1 (end)\n%2\n").arg(name, QString::fromUtf8(f.readAll().right(3000)));
    }
    return all;
}

// On success the new bus becomes the session bus in m_env, whatever name was passed. The name only
// picks the files, for example bus.address and bus.log. A caller that wants another kind of bus
// has to move the address afterwards, as startSystemBusStandIn() does.
QString WaylandSession::startBus(const QString &name)
{
    const QString addressFile = m_folder + QLatin1Char('/') + name + QStringLiteral(".address");
    // dbus-daemon prints its address on the descriptor it is given: a file of the session's.
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(m_env);
    p->setStandardOutputFile(addressFile);
    p->setStandardErrorFile(m_folder + QLatin1Char('/') + name + QStringLiteral(".log"));
    const QStringList line = asSessionUser(QStringLiteral("dbus-daemon"),
                                           {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                            QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    p->start(line.first(), line.mid(1));
    if (!p->waitForStarted(20000))
        return QStringLiteral("dbus-daemon did not start");
    m_processes.push_back(std::move(p));
    QString address;
    // The file exists as soon as the daemon is launched but may still be empty, so the first line
    // is read again until it holds an address.
    waitFor([&] {
        QFile f(addressFile);
        if (f.open(QIODevice::ReadOnly))
            address = QString::fromUtf8(f.readLine()).trimmed();
        return !address.isEmpty();
    }, 20000);
    if (address.isEmpty())
        return QStringLiteral("the session bus printed no address in 20 s");
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    return QString();
}

// The order matters: account, folder, environment, the folders inside, the bus, and then the
// compositor, since each step uses the ones before it. Any non-empty result ends the start, and
// what exists by then stays for stop() to clear.
QString WaylandSession::start(Desktop desktop)
{
    // Set before anything is launched, because asSessionUser() compares against m_uid. A root test
    // plays sway as nobody, while KWin and GNOME keep the test's account.
    m_uid = desktop == Desktop::Sway ? sessionUid() : ::getuid();
    m_gid = desktop == Desktop::Sway ? sessionGid() : ::getgid();
    QString templ = QDir::tempPath() + QStringLiteral("/varnel-wayland-XXXXXX");
    QByteArray path = templ.toLocal8Bit();
    // mkdtemp replaces the XXXXXX in the buffer itself and creates the folder with access for its
    // owner alone. m_folder is set after that succeeded, so stop() does not try to remove a folder
    // that was not made.
    if (!::mkdtemp(path.data()))
        return QStringLiteral("no private folder");
    m_folder = QString::fromLocal8Bit(path);
    // Without this a session played as nobody could not enter the folder or create anything in it,
    // since it belongs to the test's account so far.
    if (::chown(path.constData(), m_uid, m_gid) != 0)
        return QStringLiteral("cannot give the folder to the session's account");
    const QString xdg = m_folder + QStringLiteral("/xdg");
    const QString home = m_folder + QStringLiteral("/home");

    m_env = QProcessEnvironment::systemEnvironment();
    // Traces of the desktop or terminal the test was started from. Left in place, they could lead
    // programs to the developer's own display, sway or bus. Those the session needs are inserted
    // again once their new values are known.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                             "QT_QPA_PLATFORM", "TMUX", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"})
        m_env.remove(QLatin1String(name));
    m_env.insert(QStringLiteral("HOME"), home);
    m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), xdg);
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    m_env.insert(QStringLiteral("TMPDIR"), m_folder);
    m_env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    // A login sets SHELL; without it tmux takes the account's own shell, and nobody's is nologin,
    // which ends every pane (and the server with it) at once.
    m_env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    // The folders belong to the session's account: made by it.
    bool ok = false;
    // Run as the session's account, so the ownership is right from the beginning. The runtime
    // folder needs mode 700, which programs using XDG_RUNTIME_DIR expect.
    run(QStringLiteral("mkdir"), {QStringLiteral("-p"), QStringLiteral("-m"), QStringLiteral("700"), xdg,
                                  home + QStringLiteral("/.config"), home + QStringLiteral("/.local/share"),
                                  home + QStringLiteral("/.cache")},
        &ok);
    if (!ok)
        return QStringLiteral("cannot make the session's folders");
    // Started before any compositor, so that the compositor and all that follows inherit
    // DBUS_SESSION_BUS_ADDRESS.
    if (const QString why = startBus(QStringLiteral("bus")); !why.isEmpty())
        return why;
    switch (desktop) {
    case Desktop::Sway:
        return startSway();
    case Desktop::KWin:
        return startKWin();
    case Desktop::Gnome:
        return startGnome();
    }
    return QString();
}

// Sway picks its own names for its control socket, its Wayland socket and its X display, so all
// three are found out after the launch. WAYLAND_DISPLAY and DISPLAY enter m_env at the end, for
// the programs launched later.
QString WaylandSession::startSway()
{
    const QString config = m_folder + QStringLiteral("/sway.config");
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the sway config");
    // One output, XWayland, no bar: a bar would take a strip of the screen the tests do not need.
    f.write("output HEADLESS-1 resolution 1280x800\n"
            "xwayland enable\n"
            "default_border normal\n");
    f.close();
    // The test may have written this file as root while sway reads it as nobody, hence the read
    // permission for others.
    f.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner);
    m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("sway"));
    // The headless backend with no input devices and the pixman software renderer lets sway run on
    // a machine without a screen, a seat or a graphics card.
    m_env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    m_env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    m_env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    const qint64 sway = spawn(QStringLiteral("sway"), {QStringLiteral("-c"), config}, QStringLiteral("sway.log"));
    if (!sway)
        return QStringLiteral("sway did not start");
    m_compositorPid = sway;
    const QString xdg = m_env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    QString socket, wayland;
    const bool up = waitFor([&] {
        // Signal 0 sends nothing and just tests whether the process exists. Returning true ends
        // the wait at once when sway has died, instead of using up the 60 s; the check after the
        // wait tells the two outcomes apart.
        if (::kill(pid_t(sway), 0) != 0)
            return true;
        // Sockets are listed under QDir::System, not under QDir::Files. The pattern wayland-[0-9]
        // takes wayland-1 and leaves out its lock file wayland-1.lock.
        const QStringList socks = QDir(xdg).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
        const QStringList wls = QDir(xdg).entryList({QStringLiteral("wayland-[0-9]")}, QDir::System);
        if (socks.isEmpty() || wls.isEmpty())
            return false;
        socket = xdg + QLatin1Char('/') + socks.first();
        wayland = wls.first();
        // Inserted inside the wait because swaymsg, run next, finds sway through this variable.
        // The socket file can appear before sway answers on it, so an answered request is what
        // counts as up.
        m_env.insert(QStringLiteral("SWAYSOCK"), socket);
        bool answered = false;
        run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_outputs")}, &answered);
        return answered;
    }, 60000);
    if (!up || ::kill(pid_t(sway), 0) != 0)
        return QStringLiteral("sway did not answer on its socket in 60 s (socket \"%1\")\n%2").arg(socket, log());
    m_env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland);
    // sway names its XWayland display in its children's environment; XWayland itself starts at
    // the first X11 client.
    const QString displayFile = m_folder + QStringLiteral("/display");
    // No shell of the test's is involved, so $DISPLAY travels to sway as written and is expanded
    // by the shell sway starts. The result is sway's display and not a value from m_env.
    run(QStringLiteral("swaymsg"), {QStringLiteral("exec"), QStringLiteral("echo $DISPLAY > %1").arg(displayFile)});
    QString display;
    // swaymsg may return before the shell has written the file, and the redirection creates it
    // empty first, so the wait is for content.
    waitFor([&] {
        QFile d(displayFile);
        if (d.open(QIODevice::ReadOnly))
            display = QString::fromUtf8(d.readAll()).trimmed();
        return !display.isEmpty();
    }, 20000);
    if (display.isEmpty())
        return QStringLiteral("sway named no XWayland display in 20 s\n%1").arg(log());
    m_env.insert(QStringLiteral("DISPLAY"), display);
    return QString();
}

// startBus() overwrites the session address, so it is saved first. With the session bus at A and
// the new one at B, m_env holds B as session address after the call; then B moves to
// DBUS_SYSTEM_BUS_ADDRESS and A is put back.
QString WaylandSession::startSystemBusStandIn()
{
    // No system bus here: an empty one of the session's stands in (the compositors ask it for
    // logind and the like, and do without).
    const QString sessionBus = m_env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (const QString why = startBus(QStringLiteral("system-bus")); !why.isEmpty())
        return why;
    m_env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_env.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
    return QString();
}

QString WaylandSession::startKWin()
{
    m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    m_env.insert(QStringLiteral("KDE_FULL_SESSION"), QStringLiteral("true"));
    m_env.insert(QStringLiteral("KDE_SESSION_VERSION"), QStringLiteral("5"));
    if (const QString why = startSystemBusStandIn(); !why.isEmpty())
        return why;
    // kwin_wayland carries a file capability that an unprivileged container may refuse at exec: a
    // copy (which has none) runs anywhere.
    const QString kwin = m_folder + QStringLiteral("/kwin_wayland");
    // The private folder is new, which matters because QFile::copy refuses to overwrite an
    // existing file.
    if (!QFile::copy(QStringLiteral("/usr/bin/kwin_wayland"), kwin))
        return QStringLiteral("cannot copy kwin_wayland");
    QFile::setPermissions(kwin, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                    | QFile::ReadOther | QFile::ExeOther);
    // A fixed name is enough, since the socket lives in this session's own runtime folder. It is
    // also known before the launch and need not be searched for as with sway.
    const QString socket = QStringLiteral("wayland-varnel");
    // The test takes pictures of the screen through KWin's ScreenShot2, which otherwise answers
    // only programs whose desktop entry lists it.
    m_env.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
    const qint64 pid = spawn(kwin,
                             {QStringLiteral("--virtual"), QStringLiteral("--xwayland"), QStringLiteral("--width"),
                              QStringLiteral("1280"), QStringLiteral("--height"), QStringLiteral("800"),
                              QStringLiteral("--socket"), socket, QStringLiteral("--no-lockscreen")},
                             QStringLiteral("kwin.log"));
    // Taken out again after the launch, so that KWin has it and the programs started later do not.
    m_env.remove(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"));
    if (!pid)
        return QStringLiteral("kwin_wayland did not start");
    m_compositorPid = pid;
    const QString xdg = m_env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    // Up once KWin owns its name on the session bus and XWayland (its child) names a display.
    QString display;
    const bool up = waitFor([&] {
        if (::kill(pid_t(pid), 0) != 0)
            return true;
        bool owned = false;
        const QByteArray answer = run(QStringLiteral("dbus-send"),
                                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                       QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.kde.KWin")},
                                      &owned);
        if (!owned || !answer.contains("boolean true") || !QFile::exists(xdg + QLatin1Char('/') + socket))
            return false;
        // Looks for the Xwayland process whose parent is this KWin; another session's Xwayland on
        // the same machine has a different parent. Entries that have no readable stat file, or
        // vanish during the scan, are passed over.
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // The process name stands in parentheses and may contain spaces, so fields are counted
            // from the last ")". From "4242 (Xwayland) S 4100 1" the rest is "S 4100 1": field 0
            // is the state and field 1 the parent, 4100.
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || !line.contains("(Xwayland)"))
                continue;
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (fields.size() < 2 || fields.at(1).toLongLong() != pid)
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // Arguments in /proc are separated by zero bytes. The one that begins with a colon,
            // such as ":1", is the display.
            for (const QByteArray &arg : cmdline.readAll().split('\0')) {
                if (arg.startsWith(':'))
                    display = QString::fromLatin1(arg);
            }
        }
        return !display.isEmpty();
    }, 60000);
    if (!up || ::kill(pid_t(pid), 0) != 0 || display.isEmpty())
        return QStringLiteral("KWin did not come up with XWayland in 60 s\n%1").arg(log());
    m_env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    m_env.insert(QStringLiteral("DISPLAY"), display);
    return QString();
}

// The extension goes in after the buses are up and before the Shell is launched, with m_env passed
// along so that it lands in the session's home.
QString WaylandSession::startGnome()
{
    m_env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    if (const QString why = startSystemBusStandIn(); !why.isEmpty())
        return why;
    if (installExtension) {
        if (const QString why = installExtension(m_env); !why.isEmpty())
            return QStringLiteral("the extension was not installed: %1").arg(why);
    }
    const QString socket = QStringLiteral("wayland-varnel");
    const qint64 pid = spawn(QStringLiteral("gnome-shell"),
                             {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--virtual-monitor"),
                              QStringLiteral("1280x800"), QStringLiteral("--wayland-display"), socket},
                             QStringLiteral("shell.log"));
    if (!pid)
        return QStringLiteral("gnome-shell did not start");
    m_compositorPid = pid;
    const QString xdg = m_env.value(QStringLiteral("XDG_RUNTIME_DIR"));
    QString display;
    const bool up = waitFor([&] {
        if (::kill(pid_t(pid), 0) != 0)
            return true;
        QFile log(m_folder + QStringLiteral("/shell.log"));
        if (log.open(QIODevice::ReadOnly)) {
            const QByteArray text = log.readAll();
            const qsizetype at = text.indexOf("Using public X11 display ");
            // The searched text is 25 characters long, so mid(at + 25) begins at the display. From
            // ":1, more text" the cut at the line end and then at the comma leaves ":1".
            if (at >= 0)
                display = QString::fromLatin1(text.mid(at + 25).split('\n').first().split(',').first()).trimmed();
        }
        // Both have to be there before the bus is asked, which saves launching gdbus on every
        // early try.
        if (display.isEmpty() || !QFile::exists(xdg + QLatin1Char('/') + socket))
            return false;
        // Up once the Shell owns its name (and the extension's object answers, when there is one).
        bool answered = false;
        if (!installExtension) {
            const QByteArray owned = run(QStringLiteral("gdbus"),
                                         {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("--object-path"),
                                          QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("--method"),
                                          QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("org.gnome.Shell")});
            return owned.contains("true");
        }
        run(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                      QStringLiteral("org.gnome.Shell"), QStringLiteral("--object-path"),
                                      QStringLiteral("/app/varnel/ShellWindows"), QStringLiteral("--method"),
                                      QStringLiteral("app.varnel.ShellWindows.List")},
            &answered);
        // True when gdbus exited with 0, that is, when the extension's List method replied. A
        // Shell that runs without its extension therefore does not count as up.
        return answered;
    }, 90000);
    if (!up || ::kill(pid_t(pid), 0) != 0)
        return QStringLiteral("GNOME Shell did not come up with Varnel's extension in 90 s (display \"%1\")\n%2")
            .arg(display, log());
    m_env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    m_env.insert(QStringLiteral("DISPLAY"), display);
    // The file with the X11 access cookie starts with a dot, so QDir::Hidden is needed to list it.
    // X11 programs started later find the cookie through XAUTHORITY.
    const QStringList auth = QDir(xdg).entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
    if (!auth.isEmpty())
        m_env.insert(QStringLiteral("XAUTHORITY"), xdg + QLatin1Char('/') + auth.first());
    return QString();
}

// Needs a desktop that startKWin() has brought up, because the three programs are launched with
// the WAYLAND_DISPLAY and bus address found in m_env. They join m_processes and are ended by
// stop(), also when this method fails.
QString WaylandSession::startPlasmaShell()
{
    // Asks the bus which process owns a name. A reply with "uint32 1234" gives 1234; without an
    // owner there is no such text and the result is 0, which cannot equal the id of a started
    // program.
    const auto owner = [this](const QString &name) {
        const QByteArray answer = run(QStringLiteral("dbus-send"),
                                      {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                                       QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                                       QStringLiteral("string:") + name});
        const qsizetype at = answer.indexOf("uint32 ");
        return at < 0 ? qint64(0) : answer.mid(at + 7).trimmed().toLongLong();
    };
    // Started here rather than by the bus on demand, so each is ended by its process id.
    QString activities;
    // The search goes on after a hit, so when several of these folders have the program the last
    // one is used.
    for (const char *folder : {"/usr/lib/x86_64-linux-gnu/libexec", "/usr/lib/aarch64-linux-gnu/libexec", "/usr/libexec"}) {
        if (QFile::exists(QLatin1String(folder) + QStringLiteral("/kactivitymanagerd")))
            activities = QLatin1String(folder) + QStringLiteral("/kactivitymanagerd");
    }
    if (activities.isEmpty())
        return QStringLiteral("no kactivitymanagerd (plasmashell will not load its desktop without it)");
    // Given through env to these programs alone, so m_env keeps no platform choice for the others.
    const QString wayland = QStringLiteral("QT_QPA_PLATFORM=wayland");
    // env execs the program: the pid is the program's own.
    if (!spawn(QStringLiteral("env"), {wayland, activities}, QStringLiteral("kactivitymanagerd.log")))
        return QStringLiteral("kactivitymanagerd did not start");
    m_kdedPid = spawn(QStringLiteral("env"), {wayland, QStringLiteral("kded5")}, QStringLiteral("kded.log"));
    if (!m_kdedPid)
        return QStringLiteral("kded5 did not start");
    m_plasmaShellPid = spawn(QStringLiteral("env"), {wayland, QStringLiteral("plasmashell")}, QStringLiteral("plasmashell.log"));
    if (!m_plasmaShellPid)
        return QStringLiteral("plasmashell did not start");
    // The host's bus name carries plasmashell's process id, so it can be built as soon as the
    // program is launched.
    const QString host = QStringLiteral("org.kde.StatusNotifierHost-%1").arg(m_plasmaShellPid);
    // Comparing owners with the expected ids, not just checking that the names exist, makes sure
    // that kded is the watcher and this plasmashell the host.
    const bool up = waitFor([&] {
        return ::kill(pid_t(m_plasmaShellPid), 0) != 0
               || (owner(QStringLiteral("org.kde.StatusNotifierWatcher")) == m_kdedPid && owner(host) == m_plasmaShellPid);
    }, 90000);
    if (!up || ::kill(pid_t(m_plasmaShellPid), 0) != 0)
        return QStringLiteral("plasmashell's tray did not become the host of kded's watcher in 90 s\n%1").arg(log());
    return QString();
}
