// Opening a chat and "is the chat in front" on GNOME Shell, for real: a headless gnome-shell with
// XWayland of the test's own, with Varnel's Shell extension installed for its user and switched on,
// a foot (a Wayland terminal) and an X11 window, each holding a tmux client of a private tmux
// server, and the application's backend asking the extension over the session bus. The test puts
// windows in front and reads the focus with gdbus, apart from the code under test. The session is
// started here and the cases run inside it (this same program with --inside).
#include "StatusItemInSession.h"
#include "WaylandSession.h"
#include "app/DesktopApp.h"
#include "app/TrayHostNotice.h"
#include "platform/linux/GnomeShellExtension.h"
#include "platform/linux/GnomeShellWindows.h"
#include "platform/linux/LinuxChatFocus.h"
#include "platform/linux/LinuxChatPresence.h"
#include "platform/linux/PortalAppearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRasterWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

// -S names the server's socket, so the commands reach the test's private tmux server and not one
// the user has running. The output is trimmed because callers use it as a value, such as a pane
// id.
QString tmux(const QString &socket, const QStringList &args, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket} + args);
    const bool done = p.waitForFinished(20000);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// window carries the WINDOWID of the chat's terminal as an X11 number. The cases pass 2 to play a
// terminal whose WINDOWID does not name its window.
FocusTarget tmuxTarget(const QString &socket, const QString &pane, quint32 window = 0)
{
    FocusTarget t;
    t.kind = FocusTarget::Kind::Tmux;
    t.socket = socket;
    t.pane = pane;
    t.window = window;
    return t;
}

FocusTarget x11Target(quint32 window)
{
    FocusTarget t;
    t.kind = FocusTarget::Kind::X11;
    t.window = window;
    return t;
}

// A plain window that stands in for an X11 terminal. The tests look at its id and its focus, not
// at its content.
class PaintedWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};

// The extension's word, through gdbus.
QByteArray shellCall(const QString &method, const QStringList &args = {})
{
    QProcess p;
    p.start(QStringLiteral("gdbus"), QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                                 QStringLiteral("org.gnome.Shell"), QStringLiteral("--object-path"),
                                                 QStringLiteral("/app/varnel/ShellWindows"), QStringLiteral("--method"),
                                                 QStringLiteral("app.varnel.ShellWindows.") + method}
                                         + args);
    if (!p.waitForFinished(30000))
        return {};
    return p.readAllStandardOutput().trimmed();
}

QList<QJsonObject> shellWindows()
{
    // gdbus prints "('<json>',)".
    QByteArray text = shellCall(QStringLiteral("List"));
    // Takes what lies between the first and the last quote: "('[]',)" gives "[]". With no quote or
    // a single one there is nothing between them, and the list is empty. Text that is not JSON
    // also ends as an empty list, so callers that poll simply try again.
    const qsizetype open = text.indexOf('\''), close = text.lastIndexOf('\'');
    if (open < 0 || close <= open)
        return {};
    QList<QJsonObject> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(text.mid(open + 1, close - open - 1)).array())
        out.append(v.toObject());
    return out;
}

// Words for failure messages. An empty object is how window() and activeWindow() say that they
// found nothing.
QString describe(const QJsonObject &w)
{
    return w.isEmpty() ? QStringLiteral("no window")
                       : QStringLiteral("window %1 (pid %2, x11 %3)")
                             .arg(w.value(QLatin1String("id")).toString())
                             .arg(w.value(QLatin1String("pid")).toInteger())
                             .arg(w.value(QLatin1String("x11")).toInteger());
}

} // namespace

// Runs inside the session, in the process started with --inside. initTestCase() builds two tmux
// sessions on one server, one shown by foot and one whose client is a child of this process, which
// owns x11Window. The cases then put one window in front and ask the application's classes about
// the other or the same one. They share these windows, so each case first sets the focus it needs.
class TestGnomeDesktop : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString socket;
    QString wlPane, xPane;
    // The process id from startDetached(). It identifies foot's window in the Shell's list and is
    // what cleanupTestCase() signals.
    qint64 foot = 0;
    QProcess xClient;
    PaintedWindow x11Window;
    // The application's own way to the extension, handed to the classes under test. The helpers
    // below go through gdbus instead.
    GnomeShellWindows shell;

    // Which terminal holds a chat. Stored as int in the data tables, since the columns are
    // declared as int.
    enum Holder { Foot, X11 };

    // Foot is told by its process id, as a Wayland window has no X11 id: its x11 value is 0. The
    // other window is told by its X11 id, because this test process may own more than one window.
    bool isHolder(const QJsonObject &w, Holder h)
    {
        return h == Foot ? w.value(QLatin1String("pid")).toInteger() == foot
                            : w.value(QLatin1String("x11")).toInteger() == qint64(x11Window.winId());
    }
    // Asks the Shell afresh on every call, so the result can be polled. An empty object means that
    // the Shell does not list the window at present.
    QJsonObject window(Holder h)
    {
        for (const QJsonObject &w : shellWindows()) {
            if (isHolder(w, h))
                return w;
        }
        return {};
    }
    QJsonObject activeWindow()
    {
        for (const QJsonObject &w : shellWindows()) {
            if (w.value(QLatin1String("focus")).toBool())
                return w;
        }
        return {};
    }
    // The Shell changes focus some time after it was asked to, so the state is polled for up to 20
    // s. The last active window seen is kept in now for the failure message.
    void waitInFront(Holder h)
    {
        QJsonObject now;
        QVERIFY2(QTest::qWaitFor([&] { return isHolder(now = activeWindow(), h); }, 20000),
                 qPrintable(QStringLiteral("waited for %1 to be active; active: %2")
                                .arg(describe(window(h)), describe(now))));
    }
    // Sets the starting position of a case through the extension's Activate. "(true,)" is how
    // gdbus prints a reply of one true value; it says the request was taken, and waitInFront()
    // then confirms the focus itself.
    void putInFront(Holder h)
    {
        const QJsonObject w = window(h);
        QVERIFY2(!w.isEmpty(), "the window is gone");
        QCOMPARE(shellCall(QStringLiteral("Activate"), {w.value(QLatin1String("id")).toString()}), QByteArray("(true,)"));
        waitInFront(h);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(shell.extensionRunning(), "the Shell runs Varnel's extension");
        // runInside() starts this process with QT_QPA_PLATFORM=wayland, as on a real GNOME
        // desktop, and it should end up on xcb nevertheless. The cases rely on it as well: under
        // xcb, winId() of x11Window is an X11 window id.
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 qPrintable(QStringLiteral("Varnel runs on XWayland, not on \"%1\"").arg(QGuiApplication::platformName())));
        socket = dir.filePath(QStringLiteral("tmux.sock"));
        bool ok = false;
        // The first command starts the server, so this is where -f /dev/null counts: it keeps the
        // user's tmux configuration out. The second session joins the same server.
        tmux(socket, {QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
                      QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("wl")},
             &ok);
        QVERIFY2(ok, "tmux did not start");
        tmux(socket, {QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("x")}, &ok);
        QVERIFY(ok);
        // tmux prints the id of the session's pane, a percent sign and a number such as %0. The
        // targets name panes by it.
        wlPane = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                               QStringLiteral("wl"), QStringLiteral("#{pane_id}")});
        xPane = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                              QStringLiteral("x"), QStringLiteral("#{pane_id}")});

        // foot, started apart from this test (no ancestor of its client is ours).
        QVERIFY2(QProcess::startDetached(QStringLiteral("foot"),
                                         {QStringLiteral("--app-id=varnel-test-foot"), QStringLiteral("tmux"),
                                          QStringLiteral("-S"), socket, QStringLiteral("attach"),
                                          QStringLiteral("-t"), QStringLiteral("wl")},
                                         dir.path(), &foot),
                 "foot did not start");
        // Opening a window takes the terminal a while, so the list is polled until one with foot's
        // process id turns up.
        QVERIFY2(QTest::qWaitFor([&] { return !window(Foot).isEmpty(); }, 60000),
                 qPrintable(QStringLiteral("waited for foot's window (pid %1)").arg(foot)));
        // Makes sure that the foot rows test a Wayland window. Were foot on XWayland, they would
        // repeat the X11 rows.
        QVERIFY2(window(Foot).value(QLatin1String("x11")).toInteger() == 0, "foot is a Wayland window");

        // tmux attach needs a terminal, and script provides a pseudo-terminal without a window. As
        // script is a child of this process, the way up from the tmux client leads to the owner of
        // x11Window, which thus takes the part of its terminal.
        xClient.setStandardOutputFile(QProcess::nullDevice());
        xClient.start(QStringLiteral("script"), {QStringLiteral("-qfc"),
                                                 QStringLiteral("tmux -S %1 attach -t x").arg(socket),
                                                 QStringLiteral("/dev/null")});
        QVERIFY(xClient.waitForStarted(10000));
        x11Window.setTitle(QStringLiteral("X11 terminal"));
        x11Window.resize(300, 200);
        x11Window.show();
        QVERIFY2(QTest::qWaitFor([&] { return !window(X11).isEmpty(); }, 30000), "waited for the X11 window in GNOME Shell");
        // Two lines, wl and x, mean that both clients are attached. An answer without clients is
        // an empty string, which splits into one empty part and counts as 1, so it is not mistaken
        // for two.
        QVERIFY2(QTest::qWaitFor([&] {
                     return tmux(socket, {QStringLiteral("list-clients"), QStringLiteral("-F"),
                                          QStringLiteral("#{session_name}")})
                                .split(QLatin1Char('\n'))
                                .size()
                            == 2;
                 }, 20000),
                 "waited for both tmux clients to attach");
    }

    // Also runs when initTestCase() failed partway, so it checks what was really started.
    void cleanupTestCase()
    {
        // foot was started detached and no QProcess stands for it, so it is signalled by id. The
        // test for a positive id matters: kill() with 0 would signal this test's whole process
        // group.
        if (foot > 0)
            ::kill(pid_t(foot), SIGTERM);
        if (xClient.state() != QProcess::NotRunning) {
            xClient.terminate();
            if (!xClient.waitForFinished(5000)) {
                xClient.kill();
                xClient.waitForFinished(5000);
            }
        }
        // Comes after the clients were told to end. The server runs in the background on its own
        // and would outlive the test without this.
        tmux(socket, {QStringLiteral("kill-server")});
    }

    // Qt Test calls this after initTestCase(), so the pane ids and the X11 window id in the rows
    // are already filled in.
    void raisesTheChatsTerminal_data()
    {
        QTest::addColumn<FocusTarget>("target");
        QTest::addColumn<int>("expected");
        QTest::newRow("tmux in foot") << tmuxTarget(socket, wlPane) << int(Foot);
        // A WINDOWID that is not foot's window must not lead the focus astray: the result has to
        // be the same as in the row before.
        QTest::newRow("tmux in foot, WINDOWID=2") << tmuxTarget(socket, wlPane, 2) << int(Foot);
        QTest::newRow("tmux in an X11 window") << tmuxTarget(socket, xPane) << int(X11);
        QTest::newRow("X11 window") << x11Target(quint32(x11Window.winId())) << int(X11);
    }
    void raisesTheChatsTerminal()
    {
        QFETCH(FocusTarget, target);
        QFETCH(int, expected);
        // The other window is put in front first. Otherwise the case would pass without anything
        // being raised.
        putInFront(expected == Foot ? X11 : Foot);
        LinuxChatFocus focus({}, &shell);
        // Three states in one variable: unset while the focus is under way, empty text when it
        // worked, and a message when it failed. A wait for has_value() therefore covers success
        // and failure alike.
        std::optional<QString> failure;
        focus.focus(target, [&](const QString &f) { failure = f; });
        QVERIFY2(QTest::qWaitFor([&] { return failure.has_value(); }, 20000), "waited for the focus to finish");
        QVERIFY2(failure->isEmpty(), qPrintable(*failure));
        // The report of success is not taken at its word: the focus is read from the Shell through
        // gdbus.
        waitInFront(Holder(expected));
    }

    // Both kinds of terminal are tried in front and behind, so an implementation that gives one
    // fixed answer fails some rows. The row with WINDOWID=2 expects true although that number is
    // not foot's window.
    void tellsWhetherTheChatIsInFront_data()
    {
        QTest::addColumn<FocusTarget>("target");
        QTest::addColumn<int>("front");
        QTest::addColumn<bool>("inFront");
        QTest::newRow("foot's chat, foot in front") << tmuxTarget(socket, wlPane) << int(Foot) << true;
        QTest::newRow("foot's chat, behind") << tmuxTarget(socket, wlPane) << int(X11) << false;
        QTest::newRow("foot's chat with WINDOWID=2, in front") << tmuxTarget(socket, wlPane, 2) << int(Foot) << true;
        QTest::newRow("X11 window's tmux chat, in front") << tmuxTarget(socket, xPane) << int(X11) << true;
        QTest::newRow("X11 window's tmux chat, behind") << tmuxTarget(socket, xPane) << int(Foot) << false;
        QTest::newRow("X11 window, in front") << x11Target(quint32(x11Window.winId())) << int(X11) << true;
        QTest::newRow("X11 window, behind") << x11Target(quint32(x11Window.winId())) << int(Foot) << false;
    }
    void tellsWhetherTheChatIsInFront()
    {
        QFETCH(FocusTarget, target);
        QFETCH(int, front);
        QFETCH(bool, inFront);
        // Waits until the wanted window has the focus, so the check that follows sees a settled
        // state and not the previous row's.
        putInFront(Holder(front));
        LinuxChatPresence presence({}, LinuxChatPresence::kAnswerTimeoutMs, &shell);
        // Stays unset until the callback has run, which keeps "no answer yet" apart from the
        // answer false.
        std::optional<bool> answer;
        presence.check(target, [&](bool a) { answer = a; });
        QVERIFY2(QTest::qWaitFor([&] { return answer.has_value(); }, 20000), "waited for the answer");
        QCOMPARE(*answer, inFront);
    }

    // GNOME Shell without the AppIndicator extension shows no status icons: Qt finds no host,
    // and Varnel says so once.
    void noStatusIconHostIsSaidOnce()
    {
        QVERIFY2(!QSystemTrayIcon::isSystemTrayAvailable(), "a bare GNOME Shell has no status icon host");
        // A settings file in the temporary folder: it starts without a memory of an earlier notice
        // and leaves the user's settings alone. The second take() gets the same object, and that
        // is how it can know the notice was given.
        QSettings settings(dir.filePath(QStringLiteral("varnel.ini")), QSettings::IniFormat);
        const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
        const std::optional<QString> first = TrayHostNotice::take(settings, desktop, QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY2(first && first->contains(QLatin1String("AppIndicator")), "the note names what brings the icon back");
        QVERIFY2(!TrayHostNotice::take(settings, desktop, QSystemTrayIcon::isSystemTrayAvailable()), "said once only");
    }
};

// With the AppIndicator extension switched on (after the cases above, in the same Shell): the
// Shell is the status items' host, Varnel's item shows in the top bar with its menu, and under the
// light preference its digits read on the bar, which stays dark.
class TestGnomeTray : public QObject {
    Q_OBJECT

private slots:
    // Runs in a process of its own, started with --inside-tray after the extension was switched
    // on. The order inside is item, screenshot, menu, and the item that checkItem() fills in is
    // what checkMenu() works with.
    void statusItemInTheTopBar()
    {
        QVERIFY2(!PortalAppearance().prefersDark(), "the session prefers the light look");
        QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "the extension makes the Shell a status icon host");
        AppInSession s;
        s.start();
        TrayHostSide::Item item;
        // The watcher's process id comes from statusItemWithAppIndicator() through the
        // environment; here it is the Shell itself.
        checkItem(s, qEnvironmentVariableIntValue("VARNEL_TEST_WATCHER_PID"), &item);
        // A failed check inside a helper leaves just that helper, so the test has to look for
        // itself and stop. The same goes for the check after the screenshots.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!AppInSession::saidNoHost(), "no word of a missing host where there is one");

        // The top bar as the user sees it, from the Shell's own screenshot service, which answers
        // a caller that owns org.gnome.Screenshot (this test, on the session's private bus).
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Has to come before the first screenshot, as the Shell looks at who owns this name when
        // it is called.
        QVERIFY(bus.registerService(QStringLiteral("org.gnome.Screenshot")));
        const QDir artifacts(qEnvironmentVariable("VARNEL_TEST_ARTIFACTS"));
        const QString shotFile = artifacts.filePath(QStringLiteral("shot.png"));
        // Takes a new picture on each call and gives a null image when the call fails or the Shell
        // reports false, so the caller can tell a missing picture from a real one.
        const auto screen = [&]() -> QImage {
            QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell.Screenshot"),
                                                               QStringLiteral("/org/gnome/Shell/Screenshot"),
                                                               QStringLiteral("org.gnome.Shell.Screenshot"),
                                                               QStringLiteral("Screenshot"));
            // The arguments are: no mouse pointer in the picture, no flash, and the file to write.
            // The flash would brighten the very pixels that are examined.
            call << false << false << shotFile;
            // BlockWithGui goes on handling events while it waits, so the application living in
            // this same process can still repaint and answer the Shell, which a plain blocking
            // call would hold up for as long as 10 s.
            const QDBusMessage reply = bus.call(call, QDBus::BlockWithGui, 10000);
            if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
                return {};
            // One fixed pixel format, whatever the file holds, so that colours can be compared
            // directly.
            return QImage(shotFile).convertToFormat(QImage::Format_RGB32);
        };
        // The top bar, its height read off the Shell's default theme at this size.
        checkIconOnPanel(s, screen, QRect(0, 0, 1280, 30),
                         artifacts.filePath(QStringLiteral("gnome-top-bar-light-preference.png")));
        // The file and the bus name are given up before the failure check, so they are released
        // when the picture was wrong too.
        QFile::remove(shotFile);
        bus.unregisterService(QStringLiteral("org.gnome.Screenshot"));
        if (QTest::currentTestFailed())
            return;
        checkMenu(s, item);
    }
};

// The outer half, which runs in the process that ctest starts and needs no display. It owns the
// session and starts this program again inside it, once per mode. Qt Test runs the slots in the
// order they are declared, and that order is needed: the bare Shell has to be tested before
// AppIndicator is switched on, since noStatusIconHostIsSaidOnce() expects no icon host.
class TestGnome : public QObject {
    Q_OBJECT
    WaylandSession session;

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VARNEL_BINARY_DIR"), "run by ctest, which names the build folder (the shipped extension)");
        // A missing tool skips the test and does not fail it. A skip in initTestCase() covers the
        // cases below as well.
        for (const char *tool : {"gnome-shell", "foot", "Xwayland", "tmux", "script", "gdbus", "gsettings"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/packages.d/wayland.txt)").arg(QLatin1String(tool))));
        }
        // Installed as the settings window's button does, from what the build ships.
        session.installExtension = [](const QProcessEnvironment &env) {
            // Checks the state before and after the installation, so the first check proves that
            // the session's home is a fresh one. Any text returned here stops the start before the
            // Shell is launched.
            if (GnomeShellExtension::state(false, env) != GnomeShellExtension::State::Missing)
                return QStringLiteral("a fresh session already has the extension");
            const QString shipped = GnomeShellExtension::shippedFolder(qEnvironmentVariable("VARNEL_BINARY_DIR")
                                                                       + QStringLiteral("/share/varnel"));
            if (shipped.isEmpty())
                return QStringLiteral("the build ships no extension in share/varnel/gnome-shell");
            const QString failure = GnomeShellExtension::install(shipped, env);
            if (!failure.isEmpty())
                return failure;
            // The Shell has not been launched at this point, so installed but not running is the
            // right state. That it runs later is checked inside the session with
            // extensionRunning().
            if (GnomeShellExtension::state(false, env) != GnomeShellExtension::State::InstalledNotRunning)
                return QStringLiteral("installed, yet not found in the user's extensions folder");
            return QString();
        };
        // Start-up cost, for the record (not a condition of the test).
        QElapsedTimer started;
        started.start();
        const QString why = session.start(WaylandSession::Desktop::Gnome);
        qInfo("%s session ready in %lld ms", "Gnome", static_cast<long long>(started.elapsed()));
        // The text holds the end of the session's logs when the Shell was launched but did not
        // come up.
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    // Called after a failed start as well, and stop() copes with a session that is half there.
    void cleanupTestCase() { session.stop(); }

    void casesInsideTheSession() { runInside(QStringLiteral("--inside")); }

    // After the cases of the bare Shell: the AppIndicator extension switched on in the same Shell.
    void statusItemWithAppIndicator()
    {
        if (!QFile::exists(QStringLiteral("/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com")))
            QSKIP("gnome-shell-extension-appindicator is not installed (scripts/packages.d/wayland.txt)");
        bool ok = false;
        // Uses the running Shell of the session, so the extension comes on without a restart and
        // the process id stays the one compositorPid() gives.
        const QByteArray said = session.run(QStringLiteral("gnome-extensions"),
                                            {QStringLiteral("enable"), QStringLiteral("ubuntu-appindicators@ubuntu.com")}, &ok);
        QVERIFY2(ok, said.constData());
        // The Shell itself becomes the watcher.
        QVERIFY2(QTest::qWaitFor([&] {
                     // Enabling returns before the extension has claimed its bus name. While
                     // nobody owns the name, dbus-send prints no "uint32" line, so the condition
                     // stays false and the poll goes on.
                     const QByteArray owner = session.run(
                         QStringLiteral("dbus-send"),
                         {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.freedesktop.DBus"),
                          QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                          QStringLiteral("string:org.kde.StatusNotifierWatcher")});
                     return owner.contains("uint32 " + QByteArray::number(session.compositorPid()));
                 }, 20000),
                 "waited for the Shell to own the status items' watcher");
        const QString artifacts = qEnvironmentVariable("VARNEL_BINARY_DIR") + QStringLiteral("/artifacts/wayland-gnome");
        // In the build folder and not in the session's, because the latter is removed by stop()
        // and the pictures are meant to be looked at afterwards.
        QVERIFY(QDir().mkpath(artifacts));
        runInside(QStringLiteral("--inside-tray"), {{QStringLiteral("VARNEL_TEST_WATCHER_PID"), QString::number(session.compositorPid())},
                                                    {QStringLiteral("VARNEL_TEST_ARTIFACTS"), artifacts}});
    }

private:
    // Runs this same program in the session with the given mode and turns its exit code into one
    // check. The extra variables are inserted last, so they win over those of the session.
    void runInside(const QString &mode, const QList<QPair<QString, QString>> &extra = {})
    {
        QProcessEnvironment env = session.environment();
        // What a program on a Wayland desktop would find. The application's own choice of platform
        // in the inner process starts from here.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        for (const auto &[name, value] : extra)
            env.insert(name, value);
        QProcess inside;
        inside.setProcessEnvironment(env);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        inside.start(QCoreApplication::applicationFilePath(), {mode});
        QVERIFY(inside.waitForStarted(20000));
        QByteArray output;
        // Reading on every round gathers the output as it comes, and the outer process goes on
        // handling events. The limit of 240 s is for all the cases of one mode together.
        const bool finished = QTest::qWaitFor([&] {
            output += inside.readAll();
            return inside.state() == QProcess::NotRunning;
        }, 240000);
        // Picks up what was written between the last round and the end of the process.
        output += inside.readAll();
        if (!finished) {
            inside.kill();
            inside.waitForFinished(5000);
        }
        // Printed before the checks, so the inner test's own report is there in either outcome,
        // also after a time-out.
        qInfo().noquote() << output;
        QVERIFY2(finished, "the cases inside the session did not finish in 4 minutes");
        QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0,
                 qPrintable(QStringLiteral("cases inside the session failed\n%1").arg(session.log())));
    }
};

int main(int argc, char *argv[])
{
    // The mode has to be the first argument. chooseRendering() comes before QApplication because
    // Qt settles the platform while constructing it.
    if (argc > 1 && std::strcmp(argv[1], "--inside") == 0) {
        DesktopApp::chooseRendering();
        QApplication app(argc, argv);
        TestGnomeDesktop cases;
        QStringList args = QCoreApplication::arguments();
        // Takes out the mode word, which Qt Test would reject as an unknown option. The program
        // name at index 0 stays, as do any further arguments.
        args.removeAt(1);
        return QTest::qExec(&cases, args);
    }
    if (argc > 1 && std::strcmp(argv[1], "--inside-tray") == 0) {
        DesktopApp::chooseRendering();
        QApplication app(argc, argv);
        // The application under test lives on as a status item, so closing its last window must
        // not end the event loop.
        QApplication::setQuitOnLastWindowClosed(false);
        DesktopApp::nameApplication();
        TestGnomeTray cases;
        QStringList args = QCoreApplication::arguments();
        args.removeAt(1);
        return QTest::qExec(&cases, args);
    }
    // Without a mode this is the outer process. QCoreApplication is enough for processes and
    // timers and does not connect to a display, so the test can start on a machine that has none.
    QCoreApplication app(argc, argv);
    TestGnome test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_gnome.moc"
