// Focusing a chat's target for real: a tmux server of the test's own on a private socket, X11
// windows on the private display with the test playing the window manager's part (it takes the
// root window's substructure redirect and reads the activation requests), and kitty and WezTerm
// through stand-in programs that record the argument list they were given.
#include "TestTerminals.h"
#include "platform/LinkOpener.h"
#include "platform/fake/FakeUrlOpener.h"
#include "platform/linux/LinuxChatFocus.h"
#include "platform/linux/ProcessTree.h"
#include "views/RowView.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Calls focus and waits for its answer.
QString focusAndWait(ChatFocus &focus, const FocusTarget &t)
{
    // A separate flag is needed because success is reported as an empty text, which failure also
    // holds before any answer.
    bool called = false;
    QString failure;
    focus.focus(t, [&](const QString &f) {
        called = true;
        failure = f;
    });
    // Runs the event loop for up to 20 seconds. An answer given during the call to focus ends the
    // wait at once.
    if (!QTest::qWaitFor([&] { return called; }, 20000))
        return QStringLiteral("<no answer>");
    // The marker on a timeout differs from the empty text, so silence cannot pass for success.
    return failure;
}

} // namespace

class TestFocus : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Path of the test's own tmux server inside dir, which keeps the user's tmux sessions out of
    // reach.
    QString socket;
    // Set once the server has started, so that cleanup does not send kill-server after a failed
    // start.
    bool tmuxRunning = false;

    // The window manager's part: a connection of its own that holds the substructure redirect.
    xcb_connection_t *wm = nullptr;
    xcb_window_t root = 0;
    // Stays 0 when the test does not act as window manager; tests that read activations skip in
    // that case.
    xcb_atom_t activeAtom = 0;

    // The window named by the next _NET_ACTIVE_WINDOW request (0 when none came in the guard).
    xcb_window_t nextActivation()
    {
        xcb_window_t named = 0;
        (void)QTest::qWaitFor([&] {
            // The poll does not block. Events that are not activations, such as the notices from
            // the substructure mask, are taken off the queue and dropped.
            while (xcb_generic_event_t *e = xcb_poll_for_event(wm)) {
                // The mask removes the high bit, which X sets on events sent by another client. An
                // activation request arrives as 33 + 128 = 161, and 161 & 0x7f gives 33, the
                // client message type.
                if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && named == 0) {
                    auto *m = reinterpret_cast<xcb_client_message_event_t *>(e);
                    if (m->type == activeAtom)
                        named = m->window;
                }
                // xcb hands over each event as allocated memory, so it is freed on every pass,
                // before the loop can break.
                std::free(e);
                // Stopping at the first match leaves later requests queued for the next call,
                // which lets tests check their order.
                if (named)
                    break;
            }
            return named != 0;
        }, 20000);
        return named;
    }

    // Has no pid or start, so the target is identified by the window alone.
    FocusTarget x11(quint32 window)
    {
        FocusTarget t;
        t.kind = FocusTarget::Kind::X11;
        t.window = window;
        return t;
    }

    // A window of 0 asks for the pane alone, with no terminal window to raise.
    FocusTarget tmuxPane(const QString &pane, quint32 window = 0)
    {
        FocusTarget t;
        t.kind = FocusTarget::Kind::Tmux;
        t.socket = socket;
        t.pane = pane;
        t.window = window;
        return t;
    }

    // A stand-in for a terminal's program: records its arguments, one a line, and the socket it
    // was pointed at through the environment; exits with `code`.
    QString standIn(const QString &name, int code)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // $0 is the script's own path, so the records land next to it. The quoted "$@" keeps an
        // argument with spaces on one line. The arg call replaces %1 with the exit code and leaves
        // the %s parts alone, since a place marker needs a digit.
        f.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\n"
                               "printf '%s' \"$WEZTERM_UNIX_SOCKET\" > \"$0.env\"\nexit %1\n")
                    .arg(code)
                    .toUtf8());
        // The file must be closed before it is run, because Linux refuses to execute a file that
        // is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    static QStringList recorded(const QString &path, const char *suffix = ".args")
    {
        QFile f(path + QLatin1String(suffix));
        // A missing record means the program did not start, which differs from a run without
        // arguments: that gives an empty list.
        if (!f.open(QIODevice::ReadOnly))
            return {QStringLiteral("<not run>")};
        // Each argument ends in a newline, so the empty piece after the last one is skipped.
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private slots:
    // Leaves the session with window 0 current and a window 1 holding two panes, the state the
    // tmux tests start from.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        socket = dir.filePath(QStringLiteral("sock"));
        QVERIFY2(startTmuxServer(socket, QStringLiteral("chats")), "tmux did not start");
        tmuxRunning = true;
        bool ok = false;
        // -d creates the window without switching to it, so window 0 stays current.
        tmux(socket, {QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("-t"), QStringLiteral("chats:1")}, &ok);
        QVERIFY(ok);
        // -d here keeps the first pane active, so the new second pane is one that a focus has to
        // select explicitly.
        tmux(socket, {QStringLiteral("split-window"), QStringLiteral("-d"), QStringLiteral("-t"), QStringLiteral("chats:1")}, &ok);
        QVERIFY(ok);

        // The interface is null when Qt does not run on X11. wm then stays null, the X11 tests
        // skip and the tmux tests still run.
        if (auto *x = qApp->nativeInterface<QNativeInterface::QX11Application>(); x && x->connection()) {
            // Separate from Qt's connection, so reading events here takes none away from Qt.
            wm = xcb_connect(nullptr, nullptr);
            QVERIFY(!xcb_connection_has_error(wm));
            root = xcb_setup_roots_iterator(xcb_get_setup(wm)).data->root;
            // X lets one client at a time hold the redirect on a window, so asking for it also
            // shows whether a window manager is present. Activation requests sent to the root with
            // these masks are delivered to this connection.
            const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
            // The checked form waits for the server's verdict, so a refusal is known here and does
            // not turn up later as an event.
            xcb_generic_error_t *error = xcb_request_check(
                wm, xcb_change_window_attributes_checked(wm, root, XCB_CW_EVENT_MASK, &mask));
            if (error) {
                // A real window manager runs here; the test cannot stand in for it.
                std::free(error);
                xcb_disconnect(wm);
                wm = nullptr;
            } else {
                const char *name = "_NET_ACTIVE_WINDOW";
                // The 0 asks the server to create the atom if no client has used the name yet.
                auto *r = xcb_intern_atom_reply(wm, xcb_intern_atom(wm, 0, uint16_t(std::strlen(name)), name), nullptr);
                activeAtom = r ? r->atom : 0;
                std::free(r);
            }
        }
    }

    void cleanupTestCase()
    {
        // The server runs as a process of its own and would outlive the test unless told to stop.
        if (tmuxRunning)
            tmux(socket, {QStringLiteral("kill-server")});
        if (wm)
            xcb_disconnect(wm);
    }

    void tmuxSelectsTheChatsWindowAndPane()
    {
        const QStringList panes = tmux(socket, {QStringLiteral("list-panes"), QStringLiteral("-t"), QStringLiteral("chats:1"),
                                                QStringLiteral("-F"), QStringLiteral("#{pane_id}")})
                                      .split(QLatin1Char('\n'));
        QCOMPARE(panes.size(), 2);
        // Confirms that window 0 is current, so that a 1 after the focus proves a switch.
        const QString current = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                                              QStringLiteral("chats"), QStringLiteral("#{window_index}")});
        QCOMPARE(current, QStringLiteral("0"));
        const QString target = panes.at(1); // the pane that is not active in its window

        LinuxChatFocus focus;
        QCOMPARE(focusAndWait(focus, tmuxPane(target)), QString());
        // Window and pane are read together: selecting the pane without switching to its window
        // would still show 0 in front.
        QCOMPARE(tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("chats"),
                               QStringLiteral("#{window_index} #{pane_id}")}),
                 QStringLiteral("1 ") + target);

        // And back to the first window, through the link as the service writes it.
        const QString first = tmux(socket, {QStringLiteral("list-panes"), QStringLiteral("-t"), QStringLiteral("chats:0"),
                                            QStringLiteral("-F"), QStringLiteral("#{pane_id}")});
        FakeUrlOpener browser;
        // The temporary directory is passed as the accepted root, because the socket lies in it.
        LinkOpener opener(focus, browser, {dir.path()});
        QSignalSpy finished(&opener, &LinkOpener::focusFinished);
        QUrl link(QStringLiteral("varnel-focus://tmux"));
        // Both values go into one arg call on purpose. The encoded socket contains %2F, and a
        // second chained call would take its %2 for a place marker. Encoding turns a pane such as
        // %0 into %250.
        link.setQuery(QStringLiteral("socket=%1&pane=%2")
                          .arg(QString::fromLatin1(QUrl::toPercentEncoding(socket)),
                               QString::fromLatin1(QUrl::toPercentEncoding(first))));
        // True means that the request was accepted; the outcome comes later through focusFinished.
        QVERIFY(opener.open(link));
        QVERIFY(finished.wait(20000));
        // The signal's second argument is the failure text, empty on success.
        QCOMPARE(finished.at(0).at(1).toString(), QString());
        QCOMPARE(tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("chats"),
                               QStringLiteral("#{window_index}")}),
                 QStringLiteral("0"));
        QVERIFY(browser.opened.isEmpty());
    }

    void tmuxPaneThatIsGone()
    {
        bool ok = false;
        // -P with -F prints the id of the new pane, and -d keeps the current window as it is.
        const QString pane = tmux(socket, {QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("-P"),
                                           QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("-t"),
                                           QStringLiteral("chats:5")}, &ok);
        QVERIFY(ok);
        // The pane is the only one in its window, so window 5 goes with it. What remains is a
        // well-formed id that names nothing.
        tmux(socket, {QStringLiteral("kill-pane"), QStringLiteral("-t"), pane}, &ok);
        QVERIFY(ok);
        // Taken after the kill, so a difference later can come only from the focus attempt.
        const QString before = tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"),
                                             QStringLiteral("chats"), QStringLiteral("#{window_index} #{pane_id}")});
        LinuxChatFocus focus;
        QCOMPARE(focusAndWait(focus, tmuxPane(pane)), QStringLiteral("Il pannello tmux della chat non esiste più"));
        QCOMPARE(tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("chats"),
                               QStringLiteral("#{window_index} #{pane_id}")}),
                 before);

        // A socket that is no server of ours is not asked at all.
        FocusTarget stale = tmuxPane(pane);
        // A path with no file behind it gives the same note as a pane that is gone.
        stale.socket = dir.filePath(QStringLiteral("no-such-sock"));
        QCOMPARE(focusAndWait(focus, stale), QStringLiteral("Il pannello tmux della chat non esiste più"));
        FocusTarget notASocket = tmuxPane(pane);
        notASocket.socket = standIn(QStringLiteral("plain-file"), 0);
        QCOMPARE(focusAndWait(focus, notASocket), QStringLiteral("Il pannello tmux della chat non esiste più"));
        QCOMPARE(recorded(notASocket.socket), QStringList{QStringLiteral("<not run>")});
    }

    // The row a user clicked tells in its tooltip why nothing came to front, and forgets it once
    // the chat opens again.
    void rowTooltipCarriesTheFailure()
    {
        bool ok = false;
        const QString pane = tmux(socket, {QStringLiteral("new-window"), QStringLiteral("-d"), QStringLiteral("-P"),
                                           QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("-t"),
                                           QStringLiteral("chats:6")}, &ok);
        QVERIFY(ok);
        // Builds the text form of a link as a row stores it. Full encoding keeps the escapes, so a
        // pane such as %5 stays %255 and reads back unchanged.
        const auto linkTo = [this](const QString &p) {
            QUrl link(QStringLiteral("varnel-focus://tmux"));
            link.setQuery(QStringLiteral("socket=%1&pane=%2")
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(socket)),
                                   QString::fromLatin1(QUrl::toPercentEncoding(p))));
            return link.toString(QUrl::FullyEncoded);
        };

        LinuxChatFocus focus;
        FakeUrlOpener browser;
        LinkOpener opener(focus, browser, {dir.path()});
        Row row;
        row.id = QStringLiteral("chat-1");
        row.title = QStringLiteral("Refactor parser");
        row.state = QStringLiteral("needs_you");
        row.link = linkTo(pane);
        RowView view(row, nullptr, &opener, true);
        // Shares the opener with the first row but has no link, so the note must not show up on
        // it.
        Row other = row;
        other.id = QStringLiteral("chat-2");
        other.link.clear();
        RowView neighbour(other, nullptr, &opener, true);
        // Checked while the pane still exists: without a note or a reason, the tooltip is the
        // title alone.
        QCOMPARE(view.toolTip(), QStringLiteral("Refactor parser"));

        // Killed after the row was built, as when a chat ends while its row is still displayed.
        tmux(socket, {QStringLiteral("kill-pane"), QStringLiteral("-t"), pane}, &ok);
        QVERIFY(ok);
        QSignalSpy finished(&opener, &LinkOpener::focusFinished);
        view.openLink();
        QVERIFY(finished.wait(20000));
        // The note goes on a line of its own below the usual text.
        QCOMPARE(view.toolTip(), QStringLiteral("Refactor parser\nIl pannello tmux della chat non esiste più"));
        QCOMPARE(neighbour.toolTip(), QStringLiteral("Refactor parser"));
        // A poll that refills the row keeps the note while the link is the same.
        Row later = row;
        // The reason takes the title's place in the tooltip, which shows that the row was really
        // refilled while the note stayed.
        later.reason = QStringLiteral("Vuole eseguire un comando");
        view.setRow(later);
        QCOMPARE(view.toolTip(), QStringLiteral("Vuole eseguire un comando\nIl pannello tmux della chat non esiste più"));

        // The chat moved to a pane that exists: the click works and the note goes.
        const QString alive = tmux(socket, {QStringLiteral("list-panes"), QStringLiteral("-t"), QStringLiteral("chats:0"),
                                            QStringLiteral("-F"), QStringLiteral("#{pane_id}")});
        later.link = linkTo(alive);
        view.setRow(later);
        // The note belongs to the old link, so it is gone as soon as the new link is set, before
        // any click.
        QCOMPARE(view.toolTip(), QStringLiteral("Vuole eseguire un comando"));
        view.openLink();
        QVERIFY(finished.wait(20000));
        // The spy still holds the failed attempt, so the newest entry is the one to read.
        QCOMPARE(finished.last().at(1).toString(), QString());
        QCOMPARE(view.toolTip(), QStringLiteral("Vuole eseguire un comando"));
    }

    void x11AsksTheWindowManagerToActivate()
    {
        if (!wm)
            QSKIP("needs the private X display, and no window manager on it");
        // create() makes the native window without showing it, and an id is all that the request
        // needs.
        QWindow top;
        top.create();
        const auto topId = static_cast<xcb_window_t>(top.winId());
        // Terminals name their inner window; the request must name the top-level one.
        const xcb_window_t inner = xcb_generate_id(wm);
        // Created as a child of Qt's window, so the focus has to climb one level to find the
        // window to name.
        xcb_create_window(wm, XCB_COPY_FROM_PARENT, inner, topId, 0, 0, 5, 5, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(wm);
        // A round trip, so the window exists before another connection names it.
        std::free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr));

        LinuxChatFocus focus;
        QCOMPARE(focusAndWait(focus, x11(topId)), QString());
        QCOMPARE(nextActivation(), topId);
        // The target names the inner window, and the next line expects the top-level id in the
        // request.
        QCOMPARE(focusAndWait(focus, x11(inner)), QString());
        QCOMPARE(nextActivation(), topId);

        // A window that is gone: a note, and no request (the next request seen is the later one).
        const xcb_window_t gone = xcb_generate_id(wm);
        // Created and destroyed at once, which gives an id that was valid but no longer names a
        // window.
        xcb_create_window(wm, XCB_COPY_FROM_PARENT, gone, root, 0, 0, 5, 5, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_destroy_window(wm, gone);
        // The reply shows that the server has handled the destruction, so the focus cannot still
        // find the window.
        std::free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr));
        QCOMPARE(focusAndWait(focus, x11(gone)), QStringLiteral("La finestra della chat non esiste più"));
        QCOMPARE(focusAndWait(focus, x11(topId)), QString());
        QCOMPARE(nextActivation(), topId);
        xcb_destroy_window(wm, inner);
        xcb_flush(wm);
    }

    // A chat run straight in an X11 terminal: the window manager's window made by the nearest
    // process up from the chat's client is activated; a client whose pid now names another process
    // raises nothing.
    void processLinkActivatesTheWindowHoldingTheClient()
    {
        if (!wm)
            QSKIP("needs the private X display, and no window manager on it");
        // This test process stands for the terminal: its window says its pid, and the "chat" runs
        // below it.
        QWindow terminal;
        terminal.create();
        const auto id = static_cast<xcb_window_t>(terminal.winId());
        QProcess chat;
        // A long sleep stands in for the chat's client, as a direct child of this test process.
        chat.start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(chat.waitForStarted(10000));
        const qint64 pid = chat.processId();
        // Pid and start time together identify a process, since a pid can be used again after its
        // process ends. A result of 0 would mean that the start could not be read.
        const quint64 start = processStart(pid);
        QVERIFY(start != 0);

        // Publishes the list of managed windows on the root, a window manager's duty that falls to
        // this test. Format 32 matches the size of xcb_window_t, and an empty list writes a
        // property of length zero.
        const auto setClientList = [&](const QList<xcb_window_t> &windows) {
            const char *name = "_NET_CLIENT_LIST";
            auto *r = xcb_intern_atom_reply(wm, xcb_intern_atom(wm, 0, uint16_t(std::strlen(name)), name), nullptr);
            QVERIFY(r);
            xcb_change_property(wm, XCB_PROP_MODE_REPLACE, root, r->atom, XCB_ATOM_WINDOW, 32,
                                uint32_t(windows.size()), windows.constData());
            std::free(r);
            // Waits for a reply, so the property is in place before the focus reads it over
            // another connection.
            std::free(xcb_get_input_focus_reply(wm, xcb_get_input_focus(wm), nullptr));
        };
        FocusTarget t;
        t.kind = FocusTarget::Kind::Process;
        t.pid = pid;
        t.start = start;
        LinuxChatFocus focus;

        // Not among the managed windows: a note, no request.
        setClientList({});
        QCOMPARE(focusAndWait(focus, t), QStringLiteral("Nessuna finestra contiene la chat"));
        setClientList({id});
        // The same target now succeeds; the list is the only thing that changed.
        QCOMPARE(focusAndWait(focus, t), QString());
        QCOMPARE(nextActivation(), id);

        // The pid with another start time is another process: nothing is raised.
        t.start = start + 1;
        QCOMPARE(focusAndWait(focus, t), QStringLiteral("La chat non è più in esecuzione"));
        // With the true start time back, the same pid works again, so the start time alone caused
        // the refusal.
        t.start = start;
        QCOMPARE(focusAndWait(focus, t), QString());
        QCOMPARE(nextActivation(), id);

        // Takes the window off the list before it is destroyed, so no later test finds its stale
        // id there.
        setClientList({});
        // Ends the sleep now instead of after ten minutes, and the wait below collects it before
        // the QProcess goes.
        chat.kill();
        chat.waitForFinished(5000);
    }

    // A tmux link that knows the terminal window raises it after selecting the pane.
    void tmuxRaisesTheTerminalWindow()
    {
        if (!wm)
            QSKIP("needs the private X display, and no window manager on it");
        QWindow terminal;
        terminal.create();
        const auto id = static_cast<xcb_window_t>(terminal.winId());
        // Window 0 holds a single pane, so the output is one id and needs no splitting.
        const QString pane = tmux(socket, {QStringLiteral("list-panes"), QStringLiteral("-t"), QStringLiteral("chats:0"),
                                           QStringLiteral("-F"), QStringLiteral("#{pane_id}")});
        LinuxChatFocus focus;
        // Passing the window's id makes one request do both steps, and the activation read next
        // shows that the second one happened.
        QCOMPARE(focusAndWait(focus, tmuxPane(pane, id)), QString());
        QCOMPARE(nextActivation(), id);
    }

    // Every registered opener of the scheme: QDesktopServices hands the link to the handler.
    void schemeHandlerTakesDesktopServicesLinks()
    {
        // The first pane of window 1. The tests before this one leave window 0 current, so the 1
        // expected at the end shows a real switch.
        const QString pane = tmux(socket, {QStringLiteral("list-panes"), QStringLiteral("-t"), QStringLiteral("chats:1"),
                                           QStringLiteral("-F"), QStringLiteral("#{pane_id}")})
                                 .split(QLatin1Char('\n'))
                                 .constFirst();
        LinuxChatFocus focus;
        FakeUrlOpener browser;
        auto opener = std::make_unique<LinkOpener>(focus, browser, QStringList{dir.path()});
        // From here on, QDesktopServices gives links of this scheme to the opener instead of the
        // desktop.
        installFocusSchemeHandler(*opener);
        QSignalSpy finished(opener.get(), &LinkOpener::focusFinished);
        QUrl link(QStringLiteral("varnel-focus://tmux"));
        link.setQuery(QStringLiteral("socket=%1&pane=%2")
                          .arg(QString::fromLatin1(QUrl::toPercentEncoding(socket)),
                               QString::fromLatin1(QUrl::toPercentEncoding(pane))));
        // The link goes in through Qt's public call, not the opener's own methods, so the
        // registration itself is under test.
        QVERIFY(QDesktopServices::openUrl(link));
        QVERIFY(finished.wait(20000));
        QCOMPARE(tmux(socket, {QStringLiteral("display"), QStringLiteral("-p"), QStringLiteral("-t"), QStringLiteral("chats"),
                               QStringLiteral("#{window_index}")}),
                 QStringLiteral("1"));
        opener.reset();
    }

    void kittyAndWezTermGetTheirArgumentLists()
    {
        QLocalServer kittySocket;
        QVERIFY(kittySocket.listen(dir.filePath(QStringLiteral("kitty-sock"))));
        QLocalServer wezSocket;
        QVERIFY(wezSocket.listen(dir.filePath(QStringLiteral("wez"))));
        // Replaces the two terminal programs by path and leaves the remaining entries at their
        // defaults.
        LinuxChatFocus::Programs programs;
        programs.kitty = standIn(QStringLiteral("kitty"), 0);
        programs.wezterm = standIn(QStringLiteral("wezterm"), 0);
        LinuxChatFocus focus(programs);

        FocusTarget k;
        k.kind = FocusTarget::Kind::Kitty;
        // kitty's address is the socket path behind a unix: prefix, and it must reach --to
        // unchanged.
        k.socket = QStringLiteral("unix:") + kittySocket.fullServerName();
        k.window = 7;
        QCOMPARE(focusAndWait(focus, k), QString());
        // Each argument is compared as a separate item, which shows that the address and the match
        // were passed whole. The window 7 becomes id:7.
        QCOMPARE(recorded(programs.kitty),
                 (QStringList{QStringLiteral("@"), QStringLiteral("--to"), k.socket, QStringLiteral("focus-window"),
                              QStringLiteral("--match"), QStringLiteral("id:7")}));

        FocusTarget w;
        w.kind = FocusTarget::Kind::WezTerm;
        w.pane = QStringLiteral("3");
        w.socket = wezSocket.fullServerName();
        QCOMPARE(focusAndWait(focus, w), QString());
        // The socket is absent from this list, because WezTerm gets it through the environment, as
        // the next check shows.
        QCOMPARE(recorded(programs.wezterm),
                 (QStringList{QStringLiteral("cli"), QStringLiteral("activate-pane"), QStringLiteral("--pane-id"),
                              QStringLiteral("3")}));
        QCOMPARE(recorded(programs.wezterm, ".env"), QStringList{wezSocket.fullServerName()});
    }

    void terminalsThatFailOrAreMissing()
    {
        QLocalServer kittySocket;
        QVERIFY(kittySocket.listen(dir.filePath(QStringLiteral("k2"))));
        FocusTarget k;
        k.kind = FocusTarget::Kind::Kitty;
        k.socket = QStringLiteral("unix:") + kittySocket.fullServerName();
        k.window = 9;
        LinuxChatFocus::Programs programs;
        programs.kitty = standIn(QStringLiteral("kitty-fails"), 1);
        LinuxChatFocus failing(programs);
        QCOMPARE(focusAndWait(failing, k), QStringLiteral("La finestra kitty della chat non esiste più"));
        // No file exists at this path, so the program cannot start at all. That has to give a
        // different note from a program that ran and failed.
        programs.kitty = dir.filePath(QStringLiteral("not-installed"));
        LinuxChatFocus missing(programs);
        // Only the ending is compared, which leaves the start of the message free.
        QVERIFY(focusAndWait(missing, k).endsWith(QStringLiteral("non disponibile")));
    }
};

// The windows and the row view need a GUI application, so the guiless main would not do here.
QTEST_MAIN(TestFocus)
#include "tst_focus.moc"
