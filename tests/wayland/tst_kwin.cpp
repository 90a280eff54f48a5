// Opening a chat and "is the chat in front" on KDE Plasma's KWin, for real: a headless
// kwin_wayland with XWayland of the test's own, a konsole on Wayland (it sets WINDOWID=2, which
// names no X11 window) and an X11 window, each holding a tmux client of a private tmux server, and
// the application's backends speaking to KWin through its scripting. The test reads KWin's
// windows with a script runner of its own (kwin_state.py). The session is started here and the
// cases run inside it (this same program with --inside), on its display and bus.
#include "StatusItemInSession.h"
#include "WaylandSession.h"
#include "app/DesktopApp.h"
#include "app/FloatingPanel.h"
#include "platform/linux/KWinWindows.h"
#include "platform/linux/LinuxChatFocus.h"
#include "platform/linux/LinuxChatPresence.h"
#include "platform/linux/KWinAllDesktops.h"

#include <QApplication>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QRasterWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QVBoxLayout>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <cstring>
#include <unistd.h>

namespace {

// Runs one tmux command against the server behind this socket and returns its trimmed output. The
// output comes back even when the command failed, so a caller that cares must pass ok: it is true
// only if tmux ended within 20 seconds, normally and with exit code 0. A tmux that could not be
// started also gives false.
QString tmux(const QString &socket, const QStringList &args, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket} + args);
    const bool done = p.waitForFinished(20000);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The window number is carried along with the pane, 0 by default; the rows with 2 use it to hand
// the backends a number that leads to no window.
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

// Plays the X11 terminal. It draws only a plain colour: the tmux client that belongs to it runs
// under script, with no output to this window.
class PaintedWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};

// KWin's own word, through the test's script runner.
QByteArray kwinState(const QStringList &args)
{
    // The folder comes from VARNEL_SOURCE_DIR, which the outer run checks before it starts the
    // session. A script that takes over 30 seconds or can't start gives an empty result; its exit
    // code is not looked at, so callers judge by the text.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            QStringList{qEnvironmentVariable("VARNEL_SOURCE_DIR") + QStringLiteral("/tests/wayland/kwin_state.py")} + args);
    if (!p.waitForFinished(30000))
        return {};
    return p.readAllStandardOutput().trimmed();
}

// A failed or unreadable answer parses to an empty array, so it looks the same as KWin having no
// windows. Inside a wait that only means another try at the next poll.
QList<QJsonObject> kwinWindows()
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : QJsonDocument::fromJson(kwinState({QStringLiteral("list")})).array())
        out.append(v.toObject());
    return out;
}

QString describe(const QJsonObject &w)
{
    return w.isEmpty() ? QStringLiteral("no window")
                       : QStringLiteral("\"%1\" (pid %2, x11 %3)")
                             .arg(w.value(QLatin1String("caption")).toString())
                             .arg(w.value(QLatin1String("pid")).toInteger())
                             .arg(w.value(QLatin1String("x11")).toInteger());
}

} // namespace

// The cases share two windows, konsole's and x11Window, each tied to a tmux session of its own. A
// case first brings a known one to the front through KWin, then asks the application's backend, so
// no result depends on what the case before left active. It must be constructed after the
// QApplication, as x11Window is a member.
class TestKWinDesktop : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString socket;
    QString wlPane, xPane;
    // Process id of the detached konsole, 0 until it has been started. It is both the key to its
    // window in KWin's list and what cleanupTestCase signals.
    qint64 konsole = 0;
    // The tmux client for session x. It is a child of this process, which also owns x11Window, so
    // going up from the client's process leads to that window's owner. Konsole is started detached
    // and has no such tie.
    QProcess xClient;
    PaintedWindow x11Window;
    KWinWindows kwin;

    enum Holder { Konsole, X11 };

    // Konsole's window has no X11 id, so it is told by its process. The X11 window is told by its
    // id and not by its process, because the panel shown in panelIsNotDemandingAttention belongs
    // to this process too.
    bool isHolder(const QJsonObject &w, Holder h)
    {
        return h == Konsole ? w.value(QLatin1String("pid")).toInteger() == konsole
                            : w.value(QLatin1String("x11")).toInteger() == qint64(x11Window.winId());
    }
    // Asks KWin afresh at each call, so it can be polled. An empty object means no such window,
    // which describe() prints as "no window".
    QJsonObject window(Holder h)
    {
        for (const QJsonObject &w : kwinWindows()) {
            if (isHolder(w, h))
                return w;
        }
        return {};
    }
    QJsonObject activeWindow()
    {
        for (const QJsonObject &w : kwinWindows()) {
            if (w.value(QLatin1String("active")).toBool())
                return w;
        }
        return {};
    }
    void waitInFront(Holder h)
    {
        // Kept outside the lambda, so that after a timeout the message can name the window that
        // was active at the last poll.
        QJsonObject now;
        QVERIFY2(QTest::qWaitFor([&] { return isHolder(now = activeWindow(), h); }, 20000),
                 qPrintable(QStringLiteral("waited for %1 to be active; active: %2")
                                .arg(describe(window(h)), describe(now))));
    }
    // Sets the starting position of a case without using the code under test: kwin_state.py
    // activates the window. The script's "ok" only says that the request was taken, so KWin's list
    // is then polled until the window is active.
    void putInFront(Holder h)
    {
        const QByteArray said = h == Konsole
            ? kwinState({QStringLiteral("activate-pid"), QString::number(konsole)})
            : kwinState({QStringLiteral("activate-x11"), QString::number(x11Window.winId())});
        QCOMPARE(said, QByteArray("ok"));
        waitInFront(h);
    }

private slots:
    void initTestCase()
    {
        // runInside() sets QT_QPA_PLATFORM to wayland for this process, so getting xcb here shows
        // the choice made by DesktopApp::chooseRendering() before the QApplication. The cases
        // depend on it: x11Window.winId() is compared with X11 ids from KWin.
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 qPrintable(QStringLiteral("Varnel runs on XWayland, not on \"%1\"").arg(QGuiApplication::platformName())));
        socket = dir.filePath(QStringLiteral("tmux.sock"));
        bool ok = false;
        // The first command starts the server, and -f /dev/null keeps the user's own tmux
        // configuration out of it. The second session joins the running server and so needs no -f.
        // Both are made detached, since this process has no terminal to give them.
        tmux(socket, {QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
                      QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("wl")},
             &ok);
        QVERIFY2(ok, "tmux did not start");
        tmux(socket, {QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("x")}, &ok);
        QVERIFY(ok);
        // Pane ids are unique for the life of a server and are what the targets carry. On this
        // fresh server the first session's pane is %0 and the second's %1.
        wlPane = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                               QStringLiteral("wl"), QStringLiteral("#{pane_id}")});
        xPane = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                              QStringLiteral("x"), QStringLiteral("#{pane_id}")});

        // konsole on Wayland, started apart from this test, in a process of its own.
        QProcess start;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for konsole on its own, whatever platform this process runs on: its window has to be
        // a Wayland one for these cases.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        start.setProcessEnvironment(env);
        start.setProgram(QStringLiteral("konsole"));
        // With --separate konsole doesn't hand the window to an instance already running, so the
        // process id from startDetached() is the one KWin reports for it. Everything after -e is
        // the command to run, so -e has to come after konsole's own options.
        start.setArguments({QStringLiteral("--separate"), QStringLiteral("-e"), QStringLiteral("tmux"), QStringLiteral("-S"),
                            socket, QStringLiteral("attach"), QStringLiteral("-t"), QStringLiteral("wl")});
        start.setStandardOutputFile(dir.filePath(QStringLiteral("konsole.log")));
        start.setStandardErrorFile(dir.filePath(QStringLiteral("konsole.log")));
        QVERIFY2(start.startDetached(&konsole), "konsole did not start");
        QVERIFY2(QTest::qWaitFor([&] { return !window(Konsole).isEmpty(); }, 60000),
                 qPrintable(QStringLiteral("waited for konsole's window (pid %1)").arg(konsole)));
        QVERIFY2(window(Konsole).value(QLatin1String("x11")).toInteger() == 0, "konsole is a Wayland window");

        xClient.setStandardOutputFile(QProcess::nullDevice());
        // Attaching needs a terminal, and script provides a pseudo-terminal for the command. Its
        // recording goes to /dev/null.
        xClient.start(QStringLiteral("script"), {QStringLiteral("-qfc"),
                                                 QStringLiteral("tmux -S %1 attach -t x").arg(socket),
                                                 QStringLiteral("/dev/null")});
        QVERIFY(xClient.waitForStarted(10000));
        x11Window.setTitle(QStringLiteral("X11 terminal"));
        x11Window.resize(300, 200);
        x11Window.show();
        QVERIFY2(QTest::qWaitFor([&] { return !window(X11).isEmpty(); }, 30000), "waited for the X11 window in KWin");
        // A window can be there before the tmux client in it has attached, and the cases need both
        // clients. tmux prints a line per client, so "wl" and "x" split into 2 parts; with one
        // client there is 1, and empty output also splits into 1 part, never 2.
        QVERIFY2(QTest::qWaitFor([&] {
                     return tmux(socket, {QStringLiteral("list-clients"), QStringLiteral("-F"),
                                          QStringLiteral("#{session_name}")})
                                .split(QLatin1Char('\n'))
                                .size()
                            == 2;
                 }, 20000),
                 "waited for both tmux clients to attach");
    }

    void cleanupTestCase()
    {
        // This also runs when initTestCase failed before konsole started. The test for a positive
        // id matters then: kill() with 0 would signal this test's own process group.
        if (konsole > 0)
            ::kill(pid_t(konsole), SIGTERM);
        // A polite end first, then a forced one after 5 seconds, so that the QProcess is not
        // destroyed with its program still running.
        if (xClient.state() != QProcess::NotRunning) {
            xClient.terminate();
            if (!xClient.waitForFinished(5000)) {
                xClient.kill();
                xClient.waitForFinished(5000);
            }
        }
        // Comes last and ends both sessions along with whatever is still attached to them.
        tmux(socket, {QStringLiteral("kill-server")});
    }

    // Qt Test asks for the rows after initTestCase, so the pane ids and the window id are already
    // known here. A Holder travels as an int and is cast back in the test.
    void raisesTheChatsTerminal_data()
    {
        QTest::addColumn<FocusTarget>("target");
        QTest::addColumn<int>("expected");
        QTest::newRow("tmux in konsole") << tmuxTarget(socket, wlPane) << int(Konsole);
        // The useless window number must not win over the way through tmux: the expected window is
        // the same as in the row above.
        QTest::newRow("tmux in konsole, WINDOWID=2") << tmuxTarget(socket, wlPane, 2) << int(Konsole);
        QTest::newRow("tmux in an X11 window") << tmuxTarget(socket, xPane) << int(X11);
        QTest::newRow("X11 window") << x11Target(quint32(x11Window.winId())) << int(X11);
    }
    void raisesTheChatsTerminal()
    {
        QFETCH(FocusTarget, target);
        QFETCH(int, expected);
        // The other window goes to the front first; if the expected one were already active, a
        // focus() that did nothing would pass.
        putInFront(expected == Konsole ? X11 : Konsole);
        LinuxChatFocus focus({}, &kwin);
        // Empty until the callback has run. That keeps "not finished yet" apart from "finished
        // without failure", which is an empty string inside the optional.
        std::optional<QString> failure;
        focus.focus(target, [&](const QString &f) { failure = f; });
        QVERIFY2(QTest::qWaitFor([&] { return failure.has_value(); }, 20000), "waited for the focus to finish");
        QVERIFY2(failure->isEmpty(), qPrintable(*failure));
        // The backend's report of success is not enough: KWin itself must show the window as
        // active.
        waitInFront(Holder(expected));
    }

    // Each of the two tmux chats and the plain X11 window is asked about both in front and behind,
    // so a backend that gave one fixed answer would fail.
    void tellsWhetherTheChatIsInFront_data()
    {
        QTest::addColumn<FocusTarget>("target");
        QTest::addColumn<int>("front");
        QTest::addColumn<bool>("inFront");
        QTest::newRow("konsole's chat, konsole in front") << tmuxTarget(socket, wlPane) << int(Konsole) << true;
        QTest::newRow("konsole's chat, behind") << tmuxTarget(socket, wlPane) << int(X11) << false;
        QTest::newRow("konsole's chat with WINDOWID=2, in front") << tmuxTarget(socket, wlPane, 2) << int(Konsole) << true;
        QTest::newRow("X11 window's tmux chat, in front") << tmuxTarget(socket, xPane) << int(X11) << true;
        QTest::newRow("X11 window's tmux chat, behind") << tmuxTarget(socket, xPane) << int(Konsole) << false;
        QTest::newRow("X11 window, in front") << x11Target(quint32(x11Window.winId())) << int(X11) << true;
        QTest::newRow("X11 window, behind") << x11Target(quint32(x11Window.winId())) << int(Konsole) << false;
    }
    void tellsWhetherTheChatIsInFront()
    {
        QFETCH(FocusTarget, target);
        QFETCH(int, front);
        QFETCH(bool, inFront);
        putInFront(Holder(front));
        LinuxChatPresence presence({}, LinuxChatPresence::kAnswerTimeoutMs, &kwin);
        // Holds no value until the check answers, so a late answer is not mistaken for false. The
        // 20 seconds below are the test's own limit, apart from the timeout handed to
        // LinuxChatPresence.
        std::optional<bool> answer;
        presence.check(target, [&](bool a) { answer = a; });
        QVERIFY2(QTest::qWaitFor([&] { return answer.has_value(); }, 20000), "waited for the answer");
        QCOMPARE(*answer, inFront);
    }

    // The compact bar's window as the panel shows it: above, on every desktop, out of the task
    // manager, and not flagged as wanting the user's attention.
    void panelIsNotDemandingAttention()
    {
        KWinAllDesktops desktops(kwin);
        FloatingPanel panel(true);
        auto *layout = new QVBoxLayout(&panel);
        auto *content = new QLabel(QStringLiteral("3 chat"));
        content->setAutoFillBackground(true);
        layout->addWidget(content);
        panel.setWindowTitle(QStringLiteral("Varnel panel"));
        // Makes Qt create the native window now. Before that windowHandle() is null and there
        // would be nothing to give to join().
        panel.winId();
        desktops.join(panel.windowHandle());
        panel.place(QRect(40, 60, 320, 120));
        panel.orderFrontRegardless();
        // Joined again now that the window has been shown; the first call was made while it was
        // still hidden.
        desktops.join(panel.windowHandle());
        const qint64 id = qint64(panel.winId());
        QJsonObject w;
        // Finds the panel by its X11 id. An empty object, when KWin doesn't list it yet, reads
        // every flag as false and so keeps the first wait going.
        const auto find = [&] {
            for (const QJsonObject &o : kwinWindows()) {
                if (o.value(QLatin1String("x11")).toInteger() == id)
                    return o;
            }
            return QJsonObject();
        };
        QVERIFY2(QTest::qWaitFor([&] {
                     w = find();
                     return w.value(QLatin1String("allDesktops")).toBool() && w.value(QLatin1String("above")).toBool();
                 }, 20000),
                 qPrintable(QStringLiteral("waited for the panel above and on every desktop; saw %1")
                                .arg(QString::fromUtf8(QJsonDocument(w).toJson(QJsonDocument::Compact)))));
        // Attention being false is also what an empty object reads as; asking for skipTaskbar in
        // the same poll means a panel missing from KWin's list can't pass.
        QVERIFY2(QTest::qWaitFor([&] {
                     w = find();
                     return !w.value(QLatin1String("attention")).toBool() && w.value(QLatin1String("skipTaskbar")).toBool();
                 }, 20000),
                 qPrintable(QStringLiteral("waited for the panel out of the task manager and not demanding attention; saw %1")
                                .arg(QString::fromUtf8(QJsonDocument(w).toJson(QJsonDocument::Compact)))));
        // Nor later, once another window has the focus.
        putInFront(Konsole);
        // Read once with no waiting: putInFront() has already waited until konsole is active, and
        // a wait would let a flag that was up for a moment go unnoticed.
        w = find();
        QVERIFY2(!w.value(QLatin1String("attention")).toBool(),
                 qPrintable(QString::fromUtf8(QJsonDocument(w).toJson(QJsonDocument::Compact))));
    }
};

// With plasmashell on the session (after the cases above): its tray is the host of kded's
// watcher, Varnel's item is in it with its menu, and its digits read on Plasma's panel.
class TestKWinTray : public QObject {
    Q_OBJECT

    // The screen as KWin composes it (ScreenShot2, raw pixels written to a pipe of ours). The
    // pixels are read as KWin writes them, so a full pipe never holds it up, and the call waits
    // with the event loop running, so the item in this process still answers the tray meanwhile.
    static QImage screen()
    {
        // fds[0] is read here and fds[1] goes to KWin. O_CLOEXEC keeps both out of programs
        // started by this process; a child holding the write end would keep the reader from seeing
        // the end of the stream.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        QByteArray data;
        // Only this thread touches data until the join below, so no lock is needed.
        std::thread reader([&data, fd = fds[0]] {
            pollfd readable{fd, POLLIN, 0};
            char chunk[65536];
            // Ends at the end of the stream (every write end closed), or when KWin falls silent.
            while (::poll(&readable, 1, 15000) > 0) {
                // 0 is the end of the stream and a negative value an error; either ends the
                // reading. The 15 seconds in poll() count for each silence, not for the whole
                // picture.
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n <= 0)
                    break;
                data.append(chunk, n);
            }
        });
        QDBusMessage reply;
        {
            QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                               QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureArea"));
            // The u suffixes matter: D-Bus matches argument types, and the size is sent unsigned
            // while the position is signed. QDBusUnixFileDescriptor duplicates the descriptor, so
            // ours is closed straight after; left open, it would hold off the end of the stream.
            call << 0 << 0 << 1280u << 800u << QVariantMap{{QStringLiteral("native-resolution"), true}}
                 << QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]));
            ::close(fds[1]);
            reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 10000);
        } // the message's own copy of the write end closes here; KWin's when it has written
        // Comes before the checks that can return: destroying a std::thread that was not joined
        // ends the program. From here on data is complete and belongs to this thread alone.
        reader.join();
        ::close(fds[0]);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        const QVariantMap info = qdbus_cast<QVariantMap>(reply.arguments().first());
        const int w = info.value(QStringLiteral("width")).toInt(), h = info.value(QStringLiteral("height")).toInt();
        const int stride = info.value(QStringLiteral("stride")).toInt();
        const auto format = QImage::Format(info.value(QStringLiteral("format")).toInt());
        // QImage takes the buffer on trust, so too few bytes would be read past their end. At 1280
        // by 800 with 4 bytes a pixel the stride is 5120 and 4,096,000 bytes are needed. The
        // product is taken as qsizetype so that it can't overflow an int.
        if (w <= 0 || h <= 0 || data.size() < qsizetype(stride) * h)
            return {};
        return QImage(reinterpret_cast<const uchar *>(data.constData()), w, h, stride, format).convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void statusItemInPlasmasTray()
    {
        const qint64 plasmaShell = qEnvironmentVariableIntValue("VARNEL_TEST_PLASMASHELL_PID");
        // The host's bus name ends in a process id: for a shell with id 4711 the name is
        // org.kde.StatusNotifierHost-4711, and 4711 must own it. This shows that the tray is the
        // one of the plasmashell started for the test.
        QCOMPARE(TrayHostSide::ownerPid(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(plasmaShell)), plasmaShell);
        QVERIFY2(QSystemTrayIcon::isSystemTrayAvailable(), "plasmashell's tray is a status icon host");
        AppInSession s;
        s.start();
        TrayHostSide::Item item;
        checkItem(s, qEnvironmentVariableIntValue("VARNEL_TEST_WATCHER_PID"), &item);
        // A check that fails inside a helper returns from that helper only, so the failure has to
        // be asked for here; otherwise the test would go on with an item that may not be filled
        // in.
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!AppInSession::saidNoHost(), "no word of a missing host where there is one");

        // Plasma's panel along the bottom: Breeze's light one, for a user who chose nothing.
        checkIconOnPanel(s, screen, QRect(0, 760, 1280, 40),
                         QDir(qEnvironmentVariable("VARNEL_TEST_ARTIFACTS")).filePath(QStringLiteral("plasma-panel.png")));
        if (QTest::currentTestFailed())
            return;
        checkMenu(s, item);
    }
};

// The outer half, which runs without a display. It owns the session, starts this program again
// inside it for each group of cases, and turns the exit code of that run into its own result. Its
// slots run in the order they are declared, so the desktop cases are done before plasmashell joins
// the session.
class TestKWin : public QObject {
    Q_OBJECT
    WaylandSession session;

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("VARNEL_SOURCE_DIR"), "run by ctest, which names the source folder (kwin_state.py)");
        // Looked up before anything is started. A skip here skips the whole test, where a missing
        // tool would otherwise show up as a failed start.
        for (const char *tool : {"kwin_wayland", "konsole", "Xwayland", "tmux", "script", "dbus-send"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/packages.d/wayland.txt)").arg(QLatin1String(tool))));
        }
        // Start-up cost, for the record (not a condition of the test).
        QElapsedTimer started;
        started.start();
        // An empty string means that the session is up; otherwise it is the reason why not. The
        // time is logged before that is checked, so a failed start has its duration in the log
        // too.
        const QString why = session.start(WaylandSession::Desktop::KWin);
        qInfo("%s session ready in %lld ms", "KWin", static_cast<long long>(started.elapsed()));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase() { session.stop(); }

    void casesInsideTheSession() { runInside(QStringLiteral("--inside")); }

    // After the cases above: Plasma's shell on the same KWin, and Varnel's item in its tray.
    void statusItemWithPlasmaShell()
    {
        // These two are looked for here and not in initTestCase, so that without them only this
        // case is skipped.
        for (const char *tool : {"plasmashell", "kded5"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/packages.d/wayland.txt)").arg(QLatin1String(tool))));
        }
        QElapsedTimer started;
        started.start();
        const QString why = session.startPlasmaShell();
        qInfo("plasmashell's tray ready in %lld ms", static_cast<long long>(started.elapsed()));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString artifacts = qEnvironmentVariable("VARNEL_BINARY_DIR") + QStringLiteral("/artifacts/wayland-kwin");
        // Made before the inner run, which is given the folder for its picture of the panel.
        // mkpath() also succeeds when the folder is already there.
        QVERIFY(QDir().mkpath(artifacts));
        // The inner run is a separate process and can't see session, so the process ids reach it
        // as text in the environment and are turned back into numbers there.
        runInside(QStringLiteral("--inside-tray"),
                  {{QStringLiteral("VARNEL_TEST_WATCHER_PID"), QString::number(session.kdedPid())},
                   {QStringLiteral("VARNEL_TEST_PLASMASHELL_PID"), QString::number(session.plasmaShellPid())},
                   {QStringLiteral("VARNEL_TEST_ARTIFACTS"), artifacts}});
    }

private:
    // Starts this same program in the session with the given mode, passes its output on and fails
    // if it crashed, ran too long or had a failing case. The extra variables are put in last, so
    // they win over the session's.
    void runInside(const QString &mode, const QList<QPair<QString, QString>> &extra = {})
    {
        QProcessEnvironment env = session.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        for (const auto &[name, value] : extra)
            env.insert(name, value);
        QProcess inside;
        inside.setProcessEnvironment(env);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        inside.start(QCoreApplication::applicationFilePath(), {mode});
        QVERIFY(inside.waitForStarted(20000));
        QByteArray output;
        // qWaitFor() keeps the event loop running, which is how QProcess collects the output and
        // learns of the exit. Waiting 240000 ms gives the 4 minutes of the message below.
        const bool finished = QTest::qWaitFor([&] {
            output += inside.readAll();
            return inside.state() == QProcess::NotRunning;
        }, 240000);
        // Picks up what arrived after the last read in the loop, usually the closing lines.
        output += inside.readAll();
        if (!finished) {
            inside.kill();
            inside.waitForFinished(5000);
        }
        // Printed before the checks, so the inner run's own report of which case failed is there
        // whatever the outcome.
        qInfo().noquote() << output;
        QVERIFY2(finished, "the cases inside the session did not finish in 4 minutes");
        // qExec() returns the number of failed cases, so only 0 is a pass. The exit status is
        // asked as well, to catch a crash. The session's log is added because the cause may lie in
        // KWin and not in the cases.
        QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0,
                 qPrintable(QStringLiteral("cases inside the session failed\n%1").arg(session.log())));
    }
};

// One program in three roles, chosen by the first argument: the desktop cases, the tray cases, or,
// with neither, the outer test that starts the other two.
int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--inside") == 0) {
        // Has to come before the QApplication, which settles on its platform while it is being
        // constructed.
        DesktopApp::chooseRendering();
        QApplication app(argc, argv);
        TestKWinDesktop cases;
        QStringList args = QCoreApplication::arguments();
        // The mode is this program's own word and Qt Test would reject it as an unknown option.
        // The program name stays at index 0, where qExec() expects it.
        args.removeAt(1);
        return QTest::qExec(&cases, args);
    }
    if (argc > 1 && std::strcmp(argv[1], "--inside-tray") == 0) {
        DesktopApp::chooseRendering();
        QApplication app(argc, argv);
        // An application that lives in the tray may have no window open; closing its last one must
        // not end the event loop while the cases run.
        QApplication::setQuitOnLastWindowClosed(false);
        DesktopApp::nameApplication();
        TestKWinTray cases;
        QStringList args = QCoreApplication::arguments();
        args.removeAt(1);
        return QTest::qExec(&cases, args);
    }
    // No window is made in this role, so a QCoreApplication is enough and the outer test can run
    // where there is no display.
    QCoreApplication app(argc, argv);
    TestKWin test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kwin.moc"
