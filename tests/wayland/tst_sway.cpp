// Opening a chat and "is the chat in front" on sway, for real: a headless sway with XWayland of
// the test's own, a foot (a Wayland terminal) and an X11 window each holding a tmux client of a
// private tmux server, a second foot running a stand-in chat client directly (no tmux), and the
// application's backends speaking sway's IPC. sway refuses root: a
// test run as root starts the desktop as nobody and runs its cases there (this same program with
// --inside), while it checks as root that another account's sway is not believed.
#include "SwayTree.h"
#include "WaylandSession.h"
#include "app/DesktopApp.h"
#include "platform/linux/LinuxChatFocus.h"
#include "platform/linux/LinuxChatPresence.h"
#include "platform/linux/ProcessTree.h"
#include "app/FloatingPanel.h"
#include "platform/linux/SwayAllDesktops.h"
#include "platform/linux/SwayWindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>
#include <QPainter>
#include <QRasterWindow>

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace {

QString tmux(const QString &socket, const QStringList &args, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("tmux"), QStringList{QStringLiteral("-S"), socket} + args);
    const bool done = p.waitForFinished(20000);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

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

FocusTarget processTarget(qint64 pid, quint64 start)
{
    FocusTarget t;
    t.kind = FocusTarget::Kind::Process;
    t.pid = pid;
    t.start = start;
    return t;
}

// konsole on Wayland: WINDOWID 2, which is no X11 window, and the client behind it.
FocusTarget x11TargetWithClient(quint32 window, qint64 pid, quint64 start)
{
    FocusTarget t = processTarget(pid, start);
    t.kind = FocusTarget::Kind::X11;
    t.window = window;
    return t;
}

// An X11 window with something drawn in it: XWayland hands sway a surface only once it has
// content.
class PaintedWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan); }
};

} // namespace

// The cases, inside the session and as its account.
class TestSwayDesktop : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString socket;
    QString wlPane, xPane;
    qint64 foot = 0;
    qint64 directFoot = 0;
    qint64 directClient = 0; // the stand-in chat client in directFoot, below a shell
    quint64 directStart = 0;
    QProcess xClient; // the tmux client "in" the X11 window: a child of this test, as the window
    PaintedWindow x11Window;
    SwayWindows sway{qEnvironmentVariable("SWAYSOCK")};

    enum Holder { Foot, X11, Direct };

    QJsonObject view(Holder h)
    {
        if (h == Direct)
            return swaytree::viewOfPid(directFoot);
        return h == Foot ? swaytree::viewOfPid(foot) : swaytree::viewOfX11(quint32(x11Window.winId()));
    }

    void putInFront(Holder h)
    {
        const QJsonObject v = view(h);
        QVERIFY2(swaytree::focus(v), qPrintable(swaytree::describe(v)));
        QJsonObject now;
        QVERIFY2(QTest::qWaitFor([&] {
                     now = swaytree::focusedView();
                     return now.value(QLatin1String("id")) == v.value(QLatin1String("id"));
                 }, 20000),
                 qPrintable(QStringLiteral("waited for %1 to have the focus; focused: %2")
                                .arg(swaytree::describe(v), swaytree::describe(now))));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("SWAYSOCK"), "runs inside a sway session");
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"),
                 qPrintable(QStringLiteral("Varnel runs on XWayland, not on \"%1\"").arg(QGuiApplication::platformName())));
        socket = dir.filePath(QStringLiteral("tmux.sock"));
        bool ok = false;
        tmux(socket, {QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
                      QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("wl")},
             &ok);
        QVERIFY2(ok, "tmux did not start");
        tmux(socket, {QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("x")}, &ok);
        QVERIFY(ok);
        wlPane = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                               QStringLiteral("wl"), QStringLiteral("#{pane_id}")});
        xPane = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                              QStringLiteral("x"), QStringLiteral("#{pane_id}")});
        QVERIFY(wlPane.startsWith(QLatin1Char('%')) && xPane.startsWith(QLatin1Char('%')));

        // foot, started apart from this test (no ancestor of its client is ours), attached to "wl".
        QVERIFY2(QProcess::startDetached(QStringLiteral("foot"),
                                         {QStringLiteral("--app-id=varnel-test-foot"), QStringLiteral("tmux"),
                                          QStringLiteral("-S"), socket, QStringLiteral("attach"),
                                          QStringLiteral("-t"), QStringLiteral("wl")},
                                         dir.path(), &foot),
                 "foot did not start");
        QVERIFY2(QTest::qWaitFor([&] { return !view(Foot).isEmpty(); }, 30000),
                 qPrintable(QStringLiteral("waited for foot's window (pid %1) in sway's tree").arg(foot)));
        QVERIFY2(view(Foot).value(QLatin1String("shell")).toString() == QLatin1String("xdg_shell"),
                 "foot is a Wayland window");

        // The X11 "terminal": a window of this test's, and a tmux client running below the test.
        xClient.setStandardOutputFile(QProcess::nullDevice());
        xClient.start(QStringLiteral("script"), {QStringLiteral("-qfc"),
                                                 QStringLiteral("tmux -S %1 attach -t x").arg(socket),
                                                 QStringLiteral("/dev/null")});
        QVERIFY(xClient.waitForStarted(10000));
        x11Window.setTitle(QStringLiteral("X11 terminal"));
        x11Window.resize(300, 200);
        x11Window.show();
        QVERIFY2(QTest::qWaitFor([&] { return !view(X11).isEmpty(); }, 30000),
                 qPrintable(QStringLiteral("waited for the X11 window %1 in sway's tree; it holds %2")
                                .arg(x11Window.winId())
                                .arg(swaytree::describeAll())));
        QVERIFY2(QTest::qWaitFor([&] {
                     return tmux(socket, {QStringLiteral("list-clients"), QStringLiteral("-F"),
                                          QStringLiteral("#{session_name}")})
                                .split(QLatin1Char('\n'))
                                .size()
                            == 2;
                 }, 20000),
                 "waited for both tmux clients to attach");

        // A chat run straight in foot: the stand-in client (a sleep under a shell, as Claude Code
        // runs under the user's shell) tells its pid through a file; started apart from this test.
        const QString pidFile = dir.filePath(QStringLiteral("client.pid"));
        QVERIFY2(QProcess::startDetached(QStringLiteral("foot"),
                                         {QStringLiteral("--app-id=varnel-test-direct"), QStringLiteral("sh"),
                                          QStringLiteral("-c"),
                                          QStringLiteral("sh -c 'echo $$ > %1; exec sleep 100000'; true").arg(pidFile)},
                                         dir.path(), &directFoot),
                 "the second foot did not start");
        QString told;
        QVERIFY2(QTest::qWaitFor([&] {
                     QFile f(pidFile);
                     told = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
                     directClient = told.toLongLong();
                     directStart = processStart(directClient);
                     return directClient > 0 && directStart > 0 && !view(Direct).isEmpty();
                 }, 30000),
                 qPrintable(QStringLiteral("waited for the stand-in client's pid (file says \"%1\") and the second "
                                           "foot's window (pid %2) in sway's tree")
                                .arg(told)
                                .arg(directFoot)));
        QVERIFY2(parentProcess(directClient) != directFoot, "the client runs below a shell, not right under foot");
    }

    void cleanupTestCase()
    {
        if (foot > 0)
            ::kill(pid_t(foot), SIGTERM);
        if (directClient > 0 && isSameProcess(directClient, directStart))
            ::kill(pid_t(directClient), SIGTERM);
        if (directFoot > 0)
            ::kill(pid_t(directFoot), SIGTERM);
        if (xClient.state() != QProcess::NotRunning) {
            xClient.terminate();
            if (!xClient.waitForFinished(5000)) {
                xClient.kill();
                xClient.waitForFinished(5000);
            }
        }
        tmux(socket, {QStringLiteral("kill-server")});
    }

    // Open the chat: the terminal holding the chat's tmux client comes to the front, found by
    // walking up from the client's process to the window's; a link's X11 window through sway,
    // which only marks an X11 client's own request urgent.
    void raisesTheChatsTerminal_data()
    {
        QTest::addColumn<FocusTarget>("target");
        QTest::addColumn<int>("expected");
        QTest::newRow("tmux in foot") << tmuxTarget(socket, wlPane) << int(Foot);
        // konsole-like terminals name WINDOWID 2, which is no X11 window.
        QTest::newRow("tmux in foot, WINDOWID=2") << tmuxTarget(socket, wlPane, 2) << int(Foot);
        QTest::newRow("tmux in an X11 window") << tmuxTarget(socket, xPane) << int(X11);
        QTest::newRow("X11 window") << x11Target(quint32(x11Window.winId())) << int(X11);
        QTest::newRow("client run straight in foot") << processTarget(directClient, directStart) << int(Direct);
        QTest::newRow("client run straight in foot, WINDOWID=2")
            << x11TargetWithClient(2, directClient, directStart) << int(Direct);
    }
    void raisesTheChatsTerminal()
    {
        QFETCH(FocusTarget, target);
        QFETCH(int, expected);
        putInFront(expected == X11 ? Foot : X11);
        LinuxChatFocus focus({}, &sway);
        std::optional<QString> failure;
        focus.focus(target, [&](const QString &f) { failure = f; });
        QVERIFY2(QTest::qWaitFor([&] { return failure.has_value(); }, 20000), "waited for the focus to finish");
        QVERIFY2(failure->isEmpty(), qPrintable(*failure));
        const QJsonObject wanted = view(Holder(expected));
        QJsonObject now;
        QVERIFY2(QTest::qWaitFor([&] {
                     now = swaytree::focusedView();
                     return now.value(QLatin1String("id")) == wanted.value(QLatin1String("id"));
                 }, 20000),
                 qPrintable(QStringLiteral("waited for %1 in front; focused: %2")
                                .arg(swaytree::describe(wanted), swaytree::describe(now))));
    }

    // Chat in front: asked of sway (X11 names no active window while foot has the focus).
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
        QTest::newRow("direct client, in front") << processTarget(directClient, directStart) << int(Direct) << true;
        QTest::newRow("direct client, behind") << processTarget(directClient, directStart) << int(Foot) << false;
        // The id taken over by another process (the start time differs): not the chat.
        QTest::newRow("direct client with WINDOWID=2, in front")
            << x11TargetWithClient(2, directClient, directStart) << int(Direct) << true;
        QTest::newRow("direct client with WINDOWID=2, behind")
            << x11TargetWithClient(2, directClient, directStart) << int(Foot) << false;
        QTest::newRow("direct client with WINDOWID=2, pid reused, in front")
            << x11TargetWithClient(2, directClient, directStart + 1) << int(Direct) << false;
        QTest::newRow("direct client's pid reused, in front") << processTarget(directClient, directStart + 1)
                                                               << int(Direct) << false;
    }

    // A chat whose client's id now names another process (another start time) raises nothing:
    // the window in front stays and the user hears why.
    void aReusedPidRaisesNothing()
    {
        putInFront(X11);
        LinuxChatFocus focus({}, &sway);
        for (const FocusTarget &reused : {processTarget(directClient, directStart + 1),
                                          x11TargetWithClient(2, directClient, directStart + 1)}) {
            std::optional<QString> failure;
            focus.focus(reused, [&](const QString &f) { failure = f; });
            QVERIFY2(QTest::qWaitFor([&] { return failure.has_value(); }, 20000), "waited for the focus to finish");
            QVERIFY2(!failure->isEmpty(), "a process with another start time was taken for the chat");
        }
        // Nothing was asked of sway, so the X11 window it put in front is still there.
        const QJsonObject front = swaytree::focusedView();
        QCOMPARE(front.value(QLatin1String("id")), view(X11).value(QLatin1String("id")));
    }
    void tellsWhetherTheChatIsInFront()
    {
        QFETCH(FocusTarget, target);
        QFETCH(int, front);
        QFETCH(bool, inFront);
        putInFront(Holder(front));
        LinuxChatPresence presence({}, LinuxChatPresence::kAnswerTimeoutMs, &sway);
        std::optional<bool> answer;
        presence.check(target, [&](bool a) { answer = a; });
        QVERIFY2(QTest::qWaitFor([&] { return answer.has_value(); }, 20000), "waited for the answer");
        QCOMPARE(*answer, inFront);
    }

    // The compact bar's window: floating where it was put, not centred; on every workspace;
    // staying put when it collapses.
    void panelIsPlacedAndOnEveryWorkspace()
    {
        SwayAllDesktops desktops(sway);
        FloatingPanel panel(true);
        panel.setPlacedHandler([&](QWindow *w, const QRect &f) { desktops.placed(w, f); });
        auto *layout = new QVBoxLayout(&panel);
        auto *content = new QLabel(QStringLiteral("3 chat"));
        content->setAutoFillBackground(true);
        layout->addWidget(content);
        // As the panel's controller brings it up: the desktops joined before and after showing.
        panel.winId();
        desktops.join(panel.windowHandle());
        panel.place(QRect(40, 60, 320, 120));
        panel.orderFrontRegardless();
        desktops.join(panel.windowHandle());
        const quint32 id = quint32(panel.winId());

        const auto standsAt = [&](const QRect &want, QString *seen) {
            const QJsonObject v = swaytree::viewOfX11(id);
            const QJsonObject r = v.value(QLatin1String("rect")).toObject();
            const QRect rect(r.value(QLatin1String("x")).toInt(), r.value(QLatin1String("y")).toInt(),
                             r.value(QLatin1String("width")).toInt(), r.value(QLatin1String("height")).toInt());
            *seen = QStringLiteral("%1 at %2,%3 %4x%5, sticky %6, type %7")
                        .arg(swaytree::describe(v))
                        .arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())
                        .arg(v.value(QLatin1String("sticky")).toBool())
                        .arg(v.value(QLatin1String("type")).toString());
            return rect == want && v.value(QLatin1String("sticky")).toBool()
                   && v.value(QLatin1String("type")).toString() == QLatin1String("floating_con");
        };
        QString seen;
        QVERIFY2(QTest::qWaitFor([&] { return standsAt(QRect(40, 60, 320, 120), &seen); }, 20000),
                 qPrintable(QStringLiteral("waited for the panel floating and sticky at 40,60 320x120; saw ") + seen));

        bool ok = false;
        swaytree::swaymsg({QStringLiteral("workspace"), QStringLiteral("2")}, &ok);
        QVERIFY(ok);
        QString workspace;
        QVERIFY2(QTest::qWaitFor([&] { return (workspace = swaytree::workspaceOfX11(id)) == QLatin1String("2"); }, 20000),
                 qPrintable(QStringLiteral("waited for the panel on workspace 2; it is on \"%1\"").arg(workspace)));

        // Collapsing keeps the corner where it is.
        panel.place(QRect(40, 60, 320, 80));
        QVERIFY2(QTest::qWaitFor([&] { return standsAt(QRect(40, 60, 320, 80), &seen); }, 20000),
                 qPrintable(QStringLiteral("waited for the collapsed panel at 40,60 320x80; saw ") + seen));
        // And a move goes where it was asked.
        panel.place(QRect(500, 300, 320, 80));
        QVERIFY2(QTest::qWaitFor([&] { return standsAt(QRect(500, 300, 320, 80), &seen); }, 20000),
                 qPrintable(QStringLiteral("waited for the moved panel at 500,300 320x80; saw ") + seen));
        swaytree::swaymsg({QStringLiteral("workspace"), QStringLiteral("1")}, &ok);
    }
};

// The test's own side: the desktop, the check that another account's sway is not believed, and
// the cases run inside.
class TestSway : public QObject {
    Q_OBJECT
    WaylandSession session;
    QString program;

private slots:
    void initTestCase()
    {
        for (const char *tool : {"sway", "swaymsg", "foot", "Xwayland", "tmux", "script"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/packages.d/wayland.txt)").arg(QLatin1String(tool))));
        }
        program = QCoreApplication::applicationFilePath();
        // Start-up cost, for the record (not a condition of the test).
        QElapsedTimer started;
        started.start();
        const QString why = session.start(WaylandSession::Desktop::Sway);
        qInfo("%s session ready in %lld ms", "Sway", static_cast<long long>(started.elapsed()));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase() { session.stop(); }

    void anotherAccountsSwayIsNotBelieved()
    {
        if (::getuid() == WaylandSession::sessionUid())
            QSKIP("the session runs as this test's own account (run as root to check this)");
        SwayWindows sway(session.environment().value(QStringLiteral("SWAYSOCK")));
        std::optional<std::optional<CompositorWindowList>> listed;
        sway.list([&](std::optional<CompositorWindowList> w) { listed = w; });
        QVERIFY2(QTest::qWaitFor([&] { return listed.has_value(); }, 20000), "waited for the listing to finish");
        QVERIFY2(!listed->has_value(), "the windows of another account's sway were taken");
        std::optional<bool> done;
        sway.command(QStringLiteral("workspace 7"), [&](bool ok) { done = ok; });
        QVERIFY2(QTest::qWaitFor([&] { return done.has_value(); }, 20000), "waited for the command to finish");
        QVERIFY2(!*done, "a command was sent to another account's sway");
        const QByteArray workspaces = session.run(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_workspaces")});
        QVERIFY2(!workspaces.contains("\"7\""), workspaces.constData());
    }

    void casesInsideTheSession()
    {
        QProcessEnvironment env = session.environment();
        // What a user's environment may say: Varnel runs on XWayland all the same.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        QProcess inside;
        inside.setProcessEnvironment(env);
        inside.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList line = session.asSessionUser(program, {QStringLiteral("--inside")});
        inside.start(line.first(), line.mid(1));
        QVERIFY(inside.waitForStarted(20000));
        QByteArray output;
        const bool finished = QTest::qWaitFor([&] {
            output += inside.readAll();
            return inside.state() == QProcess::NotRunning;
        }, 240000);
        output += inside.readAll();
        if (!finished) {
            inside.kill();
            inside.waitForFinished(5000);
        }
        qInfo().noquote() << output;
        QVERIFY2(finished, "the cases inside the session did not finish in 4 minutes");
        QVERIFY2(inside.exitStatus() == QProcess::NormalExit && inside.exitCode() == 0,
                 qPrintable(QStringLiteral("cases inside the session failed\n%1").arg(session.log())));
    }
};

int main(int argc, char *argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--inside") == 0) {
        // As Varnel starts: its windows go to XWayland although the session says "wayland".
        DesktopApp::chooseRendering();
        QApplication app(argc, argv);
        TestSwayDesktop cases;
        QStringList args = QCoreApplication::arguments();
        args.removeAt(1);
        return QTest::qExec(&cases, args);
    }
    QCoreApplication app(argc, argv);
    TestSway test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sway.moc"
