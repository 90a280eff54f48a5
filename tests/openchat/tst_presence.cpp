// No alert for the chat the user is looking at, against the real things: a tmux server of the
// test's own with a client attached in a terminal window, a real kitty, X11 windows on the
// test's own display (the test plays the window manager's part and names the active window on
// the root window), and the real sound center posting to a recording notification server on the
// private session bus. WezTerm is not packaged for Debian: its part runs a stand-in program that
// prints an answer recorded in WezTerm's documented form.
#include "DesktopBus.h"
#include "TestTerminals.h"
#include "alerts/SoundCenter.h"
#include "platform/fake/FakeAudioPlayer.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/LinuxChatPresence.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

QString enc(const QString &s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

// The real backend, with a record of every answer it gave, so the test knows when a decision is in.
class RecordingPresence : public ChatPresence {
public:
    explicit RecordingPresence(TerminalPrograms programs = {}, int timeoutMs = LinuxChatPresence::kAnswerTimeoutMs)
        : real(std::move(programs), timeoutMs)
    {
    }
    void check(const FocusTarget &target, std::function<void(bool)> inFront) override
    {
        real.check(target, [this, inFront](bool answer) {
            answers.append(answer);
            inFront(answer);
        });
    }
    LinuxChatPresence real;
    QList<bool> answers;
};

// What one chat's alert came to.
struct Delivered {
    int banners = 0;
    int sounds = 0;
};

} // namespace

class TestPresence : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString socket;
    bool tmuxRunning = false;
    QProcess client; // a tmux client attached in "the terminal"
    KittyInstance kitty;

    xcb_connection_t *x = nullptr;
    xcb_window_t root = 0;
    xcb_window_t terminal = 0; // the window holding the tmux client: its process is the test's
    xcb_window_t terminalInner = 0;
    xcb_window_t elsewhere = 0; // some other application's window

    QDBusConnection serverBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server"));
    NotificationServer server;
    DBusNotificationCenter notifications;
    QSettings settings{dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat};
    int chatNumber = 0;

    xcb_atom_t atom(const char *name)
    {
        auto *r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }
    void sync() { std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr)); }

    xcb_window_t makeWindow(xcb_window_t parent, quint32 pid)
    {
        const xcb_window_t w = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, w, parent, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (pid)
            xcb_change_property(x, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        sync();
        return w;
    }
    // What the window manager does when the user clicks a window.
    void activate(xcb_window_t w)
    {
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &w);
        sync();
    }

    QString tmuxLink(const QString &sock, const QString &pane) const
    {
        return QStringLiteral("varnel-focus://tmux?socket=%1&pane=%2").arg(enc(sock), enc(pane));
    }
    QStringList panes(const QString &target)
    {
        return tmux(socket, {QStringLiteral("list-panes"), QStringLiteral("-t"), target, QStringLiteral("-F"),
                             QStringLiteral("#{pane_id}")})
            .split(QLatin1Char('\n'));
    }

    // A sound center on the real notification backend; `presence` answers for it.
    std::unique_ptr<SoundCenter> makeCenter(ChatPresence &presence, FakeAudioPlayer &audio, bool skip = true)
    {
        SoundPlatform platform;
        platform.notifications = &notifications;
        platform.audio = &audio;
        platform.presence = &presence;
        SoundCenterEnvironment env;
        env.settings = &settings;
        env.customDir = dir.filePath(QStringLiteral("Sounds"));
        auto center = std::make_unique<SoundCenter>(platform, env);
        SoundPrefs p;
        p.settle = 0;
        p.cooldown = 0;
        p.skipChatInFront = skip;
        for (SoundEvent e : {SoundEvent::Confirm, SoundEvent::Write}) {
            EventPrefs ep = p.event(e);
            ep.banner = true;
            p.setEvent(e, ep);
        }
        center->setPrefs(p);
        center->start();
        return center;
    }

    static ChatSnap chat(const QString &id, const QString &link, const QString &state, const QString &ask = {})
    {
        ChatSnap c;
        c.id = id;
        c.title = id;
        c.project = QStringLiteral("core");
        c.state = state;
        c.ask = ask;
        c.link = link;
        return c;
    }

    // A chat at `link` starts waiting for the user: the banners and sounds its alert came to,
    // once the answer whether it is in front is in.
    Delivered alertFor(const QString &link, RecordingPresence *presenceOverride = nullptr, bool skip = true)
    {
        RecordingPresence own;
        RecordingPresence &presence = presenceOverride ? *presenceOverride : own;
        FakeAudioPlayer audio;
        auto center = makeCenter(presence, audio, skip);
        if (!QTest::qWaitFor([&] { return center->banners().status() == QLatin1String("allowed"); }, 10000))
            return {-1, -1};
        const QString id = QStringLiteral("chat-%1").arg(++chatNumber);
        server.calls.clear();
        const int asked = presence.answers.size();
        center->handle(true, {chat(id, link, QStringLiteral("working"))}, {});
        center->handle(true, {chat(id, link, QStringLiteral("needs_you"))}, {});
        if (skip && !QTest::qWaitFor([&] { return presence.answers.size() > asked; }, 40000))
            return {-2, -2};
        if (!skip || !presence.answers.last()) {
            // Not in front: the banner is on its way.
            (void)QTest::qWaitFor([&] { return !server.calls.isEmpty(); }, 10000);
        } else {
            // In front: nothing was sent; a late banner would have to be on the bus by now.
            QTest::qWait(300);
        }
        Delivered d;
        for (const NotifyCall &c : std::as_const(server.calls))
            d.banners += c.body == id + QStringLiteral(" · core") ? 1 : 0;
        d.sounds = int(audio.plays.size());
        return d;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under scripts/with-session");
        QVERIFY(server.registerOn(serverBus));
        auto *native = qApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY2(native && native->connection(), "needs an X display");
        x = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(x));
        root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;

        socket = dir.filePath(QStringLiteral("tmux.sock"));
        QVERIFY2(startTmuxServer(socket, QStringLiteral("chats")), "tmux did not start");
        tmuxRunning = true;
        bool ok = false;
        tmux(socket, {QStringLiteral("split-window"), QStringLiteral("-d"), QStringLiteral("-t"), QStringLiteral("chats:0")},
             &ok);
        QVERIFY(ok);
        // The terminal: a window whose process is this test, and a tmux client running below it
        // (through `script`, which gives the client the terminal it needs).
        client.setStandardOutputFile(QProcess::nullDevice());
        client.start(QStringLiteral("script"), {QStringLiteral("-qfc"),
                                                QStringLiteral("tmux -S %1 attach -t chats").arg(socket),
                                                QStringLiteral("/dev/null")});
        QVERIFY(client.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([&] { return !tmux(socket, {QStringLiteral("list-clients")}).isEmpty(); }, 20000));

        terminal = makeWindow(root, quint32(::getpid()));
        terminalInner = makeWindow(terminal, 0);
        const quint32 serverPid = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("#{pid}")}).toUInt();
        elsewhere = makeWindow(root, serverPid);
    }

    void cleanupTestCase()
    {
        if (client.state() != QProcess::NotRunning) {
            client.terminate();
            if (!client.waitForFinished(5000)) {
                client.kill();
                client.waitForFinished(5000);
            }
        }
        if (tmuxRunning)
            tmux(socket, {QStringLiteral("kill-server")});
        kitty.stop();
        server.unregisterFrom(serverBus);
        if (x)
            xcb_disconnect(x);
    }

    void tmuxPaneInFront()
    {
        const QStringList window = panes(QStringLiteral("chats:0"));
        QCOMPARE(window.size(), 2);
        const QString active = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                                             QStringLiteral("chats"), QStringLiteral("#{pane_id}")});
        const QString hidden = window.at(0) == active ? window.at(1) : window.at(0);

        activate(terminal);
        Delivered d = alertFor(tmuxLink(socket, active));
        QCOMPARE(d.banners, 0);
        QCOMPARE(d.sounds, 0);
        // The same chat with the switch off: alerts as before.
        d = alertFor(tmuxLink(socket, active), nullptr, false);
        QCOMPARE(d.banners, 1);
        QCOMPARE(d.sounds, 1);
        // The other pane of the window the user sees.
        d = alertFor(tmuxLink(socket, hidden));
        QCOMPARE(d.banners, 1);
        QCOMPARE(d.sounds, 1);
        // Another application in front.
        activate(elsewhere);
        d = alertFor(tmuxLink(socket, active));
        QCOMPARE(d.banners, 1);
        QCOMPARE(d.sounds, 1);
        // No window active at all.
        activate(XCB_WINDOW_NONE);
        d = alertFor(tmuxLink(socket, active));
        QCOMPARE(d.banners, 1);
    }

    void x11WindowInFront()
    {
        const QString inner = QStringLiteral("varnel-focus://x11?window=%1").arg(terminalInner);
        activate(terminal);
        Delivered d = alertFor(inner);
        QCOMPARE(d.banners, 0);
        QCOMPARE(d.sounds, 0);
        activate(elsewhere);
        d = alertFor(inner);
        QCOMPARE(d.banners, 1);
        QCOMPARE(d.sounds, 1);
    }

    void kittyWindowInFront()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("kitty")).isEmpty())
            QSKIP("kitty is not installed");
        QVERIFY(kitty.start(dir.path()));
        const auto listing = [&] { return kitty.remote({QStringLiteral("ls")}).value_or(QByteArray()); };
        // The chat runs in window 1; the user has since opened a tab (window 2) and looks at it.
        const int second = kitty.remote({QStringLiteral("launch"), QStringLiteral("--type=tab"), QStringLiteral("sh"),
                                         QStringLiteral("-c"), QStringLiteral("sleep 600")})
                               .value_or(QByteArray())
                               .trimmed()
                               .toInt();
        QVERIFY(second > 1);
        std::optional<quint32> osWindow;
        QVERIFY(QTest::qWaitFor(
            [&] { return bool(osWindow = LinuxChatPresence::kittyOsWindowShowing(listing(), quint32(second))); },
            20000));
        const auto link = [&](int window) {
            return QStringLiteral("varnel-focus://kitty?to=%1&window=%2").arg(enc(kitty.to()), QString::number(window));
        };

        // kitty's remote control is a Python program: on a busy machine it may take longer than
        // the time limit, and then its chat would rightly count as not in front. What kitty says
        // is tested here, not how fast; the limit itself is tested with a terminal that hangs.
        RecordingPresence presence({}, 30000);
        activate(*osWindow);
        Delivered d = alertFor(link(second), &presence);
        QCOMPARE(d.banners, 0);
        QCOMPARE(d.sounds, 0);
        d = alertFor(link(1), &presence);
        QCOMPARE(d.banners, 1);
        QCOMPARE(d.sounds, 1);
        activate(elsewhere);
        d = alertFor(link(second), &presence);
        QCOMPARE(d.banners, 1);
        QCOMPARE(d.sounds, 1);
    }

    // WezTerm through a stand-in that answers as `wezterm cli list-clients --format json` does:
    // the command line it is given, the socket it is pointed at, and the answer read back.
    void weztermPaneInFront()
    {
        QLocalServer wezSocket;
        QVERIFY(wezSocket.listen(dir.filePath(QStringLiteral("wez.sock"))));
        TerminalPrograms programs;
        programs.wezterm = dir.filePath(QStringLiteral("wezterm"));
        QFile script(programs.wezterm);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nprintf '%s' \"$WEZTERM_UNIX_SOCKET\" > \"$0.env\"\n"
                     "cat \"$0.json\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile answer(programs.wezterm + QStringLiteral(".json"));
        QVERIFY(answer.open(QIODevice::WriteOnly));
        // The GUI (this test's process, owner of the terminal window) focuses pane 3; the command's
        // own connection has no focused pane.
        answer.write(QStringLiteral(R"([{"username":"ada","hostname":"box","pid":%1,)"
                                    R"("connection_elapsed":{"secs":226,"nanos":502667166},)"
                                    R"("idle_time":{"secs":0,"nanos":502667166},"workspace":"default","focused_pane_id":3},)"
                                    R"({"username":"ada","hostname":"box","pid":%2,)"
                                    R"("connection_elapsed":{"secs":0,"nanos":1},)"
                                    R"("idle_time":{"secs":0,"nanos":1},"workspace":"default","focused_pane_id":null}])")
                         .arg(::getpid())
                         .arg(::getppid())
                         .toUtf8());
        answer.close();
        const auto link = [&](int pane) {
            return QStringLiteral("varnel-focus://wezterm?pane=%1&socket=%2").arg(QString::number(pane), enc(wezSocket.fullServerName()));
        };

        RecordingPresence presence(programs);
        activate(terminal);
        Delivered d = alertFor(link(3), &presence);
        QCOMPARE(d.banners, 0);
        QCOMPARE(d.sounds, 0);
        QFile args(programs.wezterm + QStringLiteral(".args"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                 (QStringList{QStringLiteral("cli"), QStringLiteral("list-clients"), QStringLiteral("--format"),
                              QStringLiteral("json")}));
        QFile env(programs.wezterm + QStringLiteral(".env"));
        QVERIFY(env.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(env.readAll()), wezSocket.fullServerName());

        d = alertFor(link(4), &presence);
        QCOMPARE(d.banners, 1);
        activate(elsewhere);
        d = alertFor(link(3), &presence);
        QCOMPARE(d.banners, 1);
    }

    // A tmux server that hangs (stopped): its chat's alert waits until the time limit gives up
    // on it, and comes then; the other chat's banner and sound come first, without waiting.
    void hangingTerminalDelaysNoOtherChat()
    {
        RecordingPresence presence;
        FakeAudioPlayer audio;
        auto center = makeCenter(presence, audio);
        QVERIFY(QTest::qWaitFor([&] { return center->banners().status() == QLatin1String("allowed"); }, 10000));

        const QString hungSocket = dir.filePath(QStringLiteral("hung.sock"));
        QVERIFY(startTmuxServer(hungSocket, QStringLiteral("hung")));
        const QString pane = tmux(hungSocket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("#{pane_id}")});
        const pid_t serverPid = pid_t(tmux(hungSocket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("#{pid}")}).toInt());
        if (serverPid <= 1)
            tmux(hungSocket, {QStringLiteral("kill-server")});
        QVERIFY(serverPid > 1);
        // From here on nothing returns before the server is woken and ended again.
        if (::kill(serverPid, SIGSTOP) != 0) {
            tmux(hungSocket, {QStringLiteral("kill-server")});
            QFAIL("the tmux server could not be stopped");
        }
        server.calls.clear();
        // At every banner: how many sounds had been played by then.
        QList<int> soundsAtBanner;
        const QMetaObject::Connection watch = connect(&server, &NotificationServer::notified, this, [&] {
            soundsAtBanner.append(int(audio.plays.size()));
        });
        activate(terminal);
        const QString other = QStringLiteral("varnel-focus://x11?window=%1").arg(elsewhere);
        const ChatSnaps before{chat(QStringLiteral("hung"), tmuxLink(hungSocket, pane), QStringLiteral("working")),
                               chat(QStringLiteral("other"), other, QStringLiteral("working"))};
        const ChatSnaps after{chat(QStringLiteral("hung"), tmuxLink(hungSocket, pane), QStringLiteral("needs_you")),
                              chat(QStringLiteral("other"), other, QStringLiteral("needs_you"), QStringLiteral("confirm"))};
        center->handle(true, before, {});
        center->handle(true, after, {});
        const bool both = QTest::qWaitFor([&] { return server.calls.size() >= 2; }, 20000);
        disconnect(watch);
        ::kill(serverPid, SIGCONT);
        tmux(hungSocket, {QStringLiteral("kill-server")});
        QVERIFY(both);

        QCOMPARE(server.calls.at(0).body, QStringLiteral("other · core"));
        QCOMPARE(server.calls.at(1).body, QStringLiteral("hung · core"));
        // The other chat's confirm sounded before the stopped terminal was given up on.
        QCOMPARE(soundsAtBanner, (QList<int>{1, 1}));
        QCOMPARE(audio.plays.size(), 1);
        QCOMPARE(presence.answers, (QList<bool>{false, false}));
    }

    // The terminals' answers as they are read, apart from the window system.
    void answersAreRead()
    {
        // kitty 0.26 (Debian 12) and kitty 0.27 on: the names of the flags changed.
        const QByteArray old = R"([{"id":1,"platform_window_id":2097164,"tabs":[
            {"id":1,"is_active_tab":false,"windows":[{"id":1,"is_focused":true}]},
            {"id":2,"is_active_tab":true,"windows":[{"id":2,"is_focused":false},{"id":3,"is_focused":true}]}]}])";
        QCOMPARE(LinuxChatPresence::kittyOsWindowShowing(old, 3), std::optional<quint32>(2097164));
        QCOMPARE(LinuxChatPresence::kittyOsWindowShowing(old, 2), std::nullopt);
        QCOMPARE(LinuxChatPresence::kittyOsWindowShowing(old, 1), std::nullopt);
        QCOMPARE(LinuxChatPresence::kittyOsWindowShowing(old, 9), std::nullopt);
        const QByteArray now = R"([{"id":1,"platform_window_id":77,"tabs":[
            {"id":1,"is_active":true,"is_focused":false,"windows":[{"id":4,"is_active":true,"is_focused":false}]}]}])";
        QCOMPARE(LinuxChatPresence::kittyOsWindowShowing(now, 4), std::optional<quint32>(77));
        QCOMPARE(LinuxChatPresence::kittyOsWindowShowing("not json", 4), std::nullopt);
        QCOMPARE(LinuxChatPresence::kittyOsWindowShowing(R"([{"tabs":[{"is_active":true,"windows":[{"id":4,"is_active":true}]}]}])", 4),
                 std::nullopt); // no X11 window named (Wayland)

        QCOMPARE(LinuxChatPresence::tmuxClientsShowing("22077 %0\n22100 %3\n22101 %0\n", QStringLiteral("%0")),
                 (QList<qint64>{22077, 22101}));
        QCOMPARE(LinuxChatPresence::tmuxClientsShowing("22077 %10\n", QStringLiteral("%1")), QList<qint64>{});
        QCOMPARE(LinuxChatPresence::tmuxClientsShowing("", QStringLiteral("%1")), QList<qint64>{});

        const QByteArray clients = R"([{"pid":10,"focused_pane_id":3},{"pid":11,"focused_pane_id":null},{"pid":12,"focused_pane_id":3}])";
        QCOMPARE(LinuxChatPresence::weztermClientsShowing(clients, QStringLiteral("3")), (QList<qint64>{10, 12}));
        QCOMPARE(LinuxChatPresence::weztermClientsShowing(clients, QStringLiteral("0")), QList<qint64>{});
    }
};

QTEST_MAIN(TestPresence)
#include "tst_presence.moc"
