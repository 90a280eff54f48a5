// The freedesktop notification backend against a notification server of our own, registered on
// the private session bus the tests run under.
#include "DesktopBus.h"
#include "alerts/SoundCenter.h"
#include "platform/linux/DBusNotificationCenter.h"

#include <QSettings>
#include <QTemporaryDir>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSignalSpy>
#include <QTest>

// Runs the notification backend over real D-Bus calls against a fake server and checks both
// directions: the Notify calls that arrive, and what the server's emitted signals set off in the
// client. Some slots use the backend directly; others put a whole sound center on top of it
// through CenterRig. `server` is the shared state: a test starts it, reads the calls it recorded
// and emits signals from it, and cleanup() stops it if it is still there. Everything crosses the
// bus asynchronously, so a test waits with a QTRY macro before it reads a new entry of `calls`.
class TestDBusNotifications : public QObject {
    Q_OBJECT

private:
    // The server speaks from a connection of its own, as a real one would.
    QDBusConnection serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                              QStringLiteral("notification-server"));
    // Null while no server is up; cleanup() goes by this to decide whether there is one to stop.
    NotificationServer *server = nullptr;

    // Call it only while `server` is null, because the pointer is overwritten without freeing what
    // it held.
    void startServer()
    {
        server = new NotificationServer;
        QVERIFY(server->registerOn(serverBus));
    }
    // Leaves the bus before the object is deleted, then clears the pointer, so a test may stop the
    // server halfway and cleanup() will not stop it a second time.
    void stopServer()
    {
        server->unregisterFrom(serverBus);
        delete server;
        server = nullptr;
    }
    BannerPermission askPermission(DBusNotificationCenter &center)
    {
        // Turns the callback query into a plain return value. If no answer comes in time the
        // result is Denied, which no test here expects, so the caller's comparison fails as well.
        std::optional<BannerPermission> answer;
        center.queryPermission([&](BannerPermission p) { answer = p; });
        // On a timeout QTRY_VERIFY executes a bare `return;`, which a function returning a value
        // cannot contain. The lambda gives it a void function to leave.
        [&] { QTRY_VERIFY(answer.has_value()); }();
        return answer.value_or(BannerPermission::Denied);
    }
    // Posts and waits until the server has seen `count` calls in all.
    void postAndWait(DBusNotificationCenter &center, const Banner &b, int count)
    {
        // `count` runs from startServer(), not from the previous post: a test that posts three
        // banners passes 1, 2 and 3.
        center.post(b);
        QTRY_COMPARE(server->calls.size(), count);
    }

    // The sound center on the real backend, with banners for confirmations.
    struct CenterRig {
        // Member order matters. `center` is initialised last from platform() and environment(),
        // which hand out pointers to `banners` and `settings` and a path inside `dir`, so those
        // must exist first. Destruction runs the other way, and the center goes before what it
        // points to.
        DBusNotificationCenter banners;
        QTemporaryDir dir;
        QSettings settings{dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
        QList<QUrl> opened;
        // The center's time, read through `env.now`. It stands still unless a test or confirm()
        // adds to it, so results do not depend on how fast the test runs.
        double clock = 1799744400;
        SoundCenter center{platform(), environment()};

        CenterRig()
        {
            SoundPrefs p;
            p.settle = 0;
            // A local copy of the event's preferences: the change counts only once setEvent() has
            // put it back into `p` and setPrefs() has passed `p` on.
            EventPrefs confirm = p.event(SoundEvent::Confirm);
            confirm.banner = true;
            p.setEvent(SoundEvent::Confirm, confirm);
            center.setPrefs(p);
            center.start();
        }
        SoundPlatform platform()
        {
            SoundPlatform out;
            out.notifications = &banners;
            // Records the link instead of launching anything, and reports success as a working
            // opener would.
            out.openUrl = [this](const QUrl &u) {
                opened.append(u);
                return true;
            };
            return out;
        }
        SoundCenterEnvironment environment()
        {
            SoundCenterEnvironment env;
            env.settings = &settings;
            env.customDir = dir.filePath(QStringLiteral("Sounds"));
            // Captures the rig itself, so each call sees the current `clock`. The rig must
            // therefore stay at one address while the center lives.
            env.now = [this] { return clock; };
            // A fixed zone keeps the outcome independent of the machine's own time zone.
            env.zone = [] { return QTimeZone(QByteArrayLiteral("Europe/Rome")); };
            return env;
        }
        // The chat goes from work to a confirmation.
        void confirm(ChatSnap chat)
        {
            // `chat` is a copy, so the caller's snapshot keeps its state and can be reused with
            // another id. This first snapshot gives the center a state for the second one to
            // change from.
            chat.state = QStringLiteral("working");
            center.handle(true, {chat}, {});
            chat.state = QStringLiteral("needs_you");
            chat.ask = QStringLiteral("confirm");
            clock += 2;
            center.handle(true, {chat}, {});
        }
    };

private slots:
    // A failure here ends the run before any test, so none of them waits for timeouts on a bus
    // that is missing.
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under scripts/with-session");
        QVERIFY(serverBus.isConnected());
    }
    // Qt Test calls this after each test and each data row, also when a check failed and the test
    // returned early, so the next one starts without a server.
    void cleanup()
    {
        if (server)
            stopServer();
    }

    void permissionFollowsTheServer()
    {
        DBusNotificationCenter center;
        int changes = 0;
        center.setPermissionChangedHandler([&] { ++changes; });
        QCOMPARE(askPermission(center), BannerPermission::Unknown);

        startServer();
        // At least one, not exactly one: the handler may run more than once for a single start.
        QTRY_VERIFY(changes >= 1);
        QCOMPARE(askPermission(center), BannerPermission::Allowed);

        // Taken before the stop, so the wait below needs a further change and is not met by those
        // the start caused.
        const int before = changes;
        stopServer();
        QTRY_VERIFY(changes > before);
        QCOMPARE(askPermission(center), BannerPermission::Unknown);
    }

    void notifyArguments_data()
    {
        // `body` and `link` go into the banner and `markup` chooses what the server claims to
        // support; `sentBody` and `actions` are what must arrive.
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("sentBody");
        QTest::addColumn<QStringList>("actions");

        // Actions travel as a flat list of key and label in turn, so this is one action,
        // `default`, labelled "Apri". It is expected only where the banner has a link.
        const QStringList open{QStringLiteral("default"), QStringLiteral("Apri")};
        QTest::newRow("link") << QStringLiteral("Fix parser · core") << QStringLiteral("vscode://x/1")
                              << true << QStringLiteral("Fix parser · core") << open;
        QTest::newRow("no link, no action") << QStringLiteral("Settimana al 91 per cento") << QString()
                                            << true << QStringLiteral("Settimana al 91 per cento")
                                            << QStringList();
        // `<`, `>` and `&` are escaped for a server that reads markup, while the double quotes go
        // through unchanged.
        QTest::newRow("markup escaped") << QStringLiteral("a<b> & \"c\"") << QString() << true
                                        << QStringLiteral("a&lt;b&gt; &amp; \"c\"") << QStringList();
        // The same kind of text must arrive raw here, since a server without markup would show
        // `&lt;` literally.
        QTest::newRow("plain server, plain text") << QStringLiteral("a<b> & c") << QString() << false
                                                  << QStringLiteral("a<b> & c") << QStringList();
    }
    void notifyArguments()
    {
        QFETCH(QString, body);
        QFETCH(QString, link);
        QFETCH(bool, markup);
        QFETCH(QString, sentBody);
        QFETCH(QStringList, actions);

        // The capabilities are replaced before the center exists, so it cannot pick up the
        // server's default list first.
        startServer();
        if (!markup)
            server->capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
        DBusNotificationCenter center;
        center.setDesktopEntry(QStringLiteral("varnel"));
        QCOMPARE(askPermission(center), BannerPermission::Allowed);

        postAndWait(center, Banner{QStringLiteral("c1-confirm"), QStringLiteral("c1"),
                                   QStringLiteral("Da confermare"), body, link, {}}, 1);
        const NotifyCall &call = server->calls.first();
        QCOMPARE(call.app, QStringLiteral("Varnel"));
        // In the notification protocol 0 means a new notification, and any other value is the id
        // of the one to replace.
        QCOMPARE(call.replaces, 0u);
        QCOMPARE(call.summary, QStringLiteral("Da confermare"));
        QCOMPARE(call.body, sentBody);
        QCOMPARE(call.actions, actions);
        // -1 leaves the expiry time to the server.
        QCOMPARE(call.timeout, -1);
        // Asks the server not to play a sound of its own with the banner.
        QCOMPARE(call.hints.value(QStringLiteral("suppress-sound")).toBool(), true);
        QCOMPARE(call.hints.value(QStringLiteral("x-varnel-thread")).toString(), QStringLiteral("c1"));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("varnel"));
    }

    void sameRequestReplaces()
    {
        startServer();
        DBusNotificationCenter center;
        // All these banners share the thread "c1" and differ in request and title, so what
        // replaces what can depend only on the request.
        auto banner = [](const QString &req, const QString &title) {
            return Banner{req, QStringLiteral("c1"), title, QStringLiteral("body"), QString(), {}};
        };
        postAndWait(center, banner(QStringLiteral("c1-write"), QStringLiteral("one")), 1);
        const uint first = server->calls.at(0).id;
        postAndWait(center, banner(QStringLiteral("c1-write"), QStringLiteral("two")), 2);
        QCOMPARE(server->calls.at(1).replaces, first);
        // Same thread but another request: a new notification, which leaves the id held for
        // "c1-write" as it was.
        postAndWait(center, banner(QStringLiteral("c1-confirm"), QStringLiteral("three")), 3);
        QCOMPARE(server->calls.at(2).replaces, 0u);
        QCOMPARE(center.serverId(QStringLiteral("c1-write")), first);

        // Three at once for one request: the newest waits for the first answer and replaces it;
        // the middle one is superseded and never shown.
        center.post(banner(QStringLiteral("varnel-offline"), QStringLiteral("a")));
        center.post(banner(QStringLiteral("varnel-offline"), QStringLiteral("b")));
        center.post(banner(QStringLiteral("varnel-offline"), QStringLiteral("c")));
        // Three earlier calls plus "a" and "c" make five; "b" must not become a sixth.
        QTRY_COMPARE(server->calls.size(), 5);
        // The wait above ends as soon as five calls are there. This pause gives a late call for
        // "b" time to show up before the count is checked again.
        QTest::qWait(200);
        QCOMPARE(server->calls.size(), 5);
        QCOMPARE(server->calls.at(3).summary, QStringLiteral("a"));
        QCOMPARE(server->calls.at(4).summary, QStringLiteral("c"));
        QCOMPARE(server->calls.at(4).replaces, server->calls.at(3).id);

        // Once the server has closed a banner, the next one for its request is new.
        const uint closed = server->calls.at(4).id;
        // Reason 2 is the protocol's code for a notification dismissed by the user.
        emit server->NotificationClosed(closed, 2);
        // The signal has to reach the client first; if "d" were posted earlier it could still
        // carry the closed id.
        QTRY_COMPARE(center.serverId(QStringLiteral("varnel-offline")), 0u);
        postAndWait(center, banner(QStringLiteral("varnel-offline"), QStringLiteral("d")), 6);
        QCOMPARE(server->calls.at(5).replaces, 0u);
    }

    void clickOpensTheBannersLink()
    {
        startServer();
        DBusNotificationCenter center;
        QStringList clicked;
        center.setClickHandler([&](const QString &link) { clicked.append(link); });

        postAndWait(center, Banner{QStringLiteral("a-confirm"), QStringLiteral("a"), QStringLiteral("t"),
                                   QStringLiteral("b"), QStringLiteral("https://example.org/a"), {}}, 1);
        postAndWait(center, Banner{QStringLiteral("varnel-limit"), QStringLiteral("limit"),
                                   QStringLiteral("t"), QStringLiteral("b"), QString(), {}}, 2);
        const uint withLink = server->calls.at(0).id;
        const uint withoutLink = server->calls.at(1).id;

        // Three signals that must not count as a click: the default action on a banner without a
        // link, another action on the banner with one, and an unknown id.
        emit server->ActionInvoked(withoutLink, QStringLiteral("default"));
        emit server->ActionInvoked(withLink, QStringLiteral("other"));
        emit server->ActionInvoked(9999, QStringLiteral("default"));
        // The valid click goes last. Once its link is recorded the signals sent before it have had
        // their turn, and the list must hold this one entry alone.
        emit server->ActionInvoked(withLink, QStringLiteral("default"));
        QTRY_COMPARE(clicked, QStringList{QStringLiteral("https://example.org/a")});
        QTest::qWait(100);
        QCOMPARE(clicked.size(), 1);

        // A replacement takes its predecessor's link with it.
        postAndWait(center, Banner{QStringLiteral("a-confirm"), QStringLiteral("a"), QStringLiteral("t"),
                                   QStringLiteral("b"), QStringLiteral("https://example.org/b"), {}}, 3);
        // The replacement took over the first banner's id, so the click still uses `withLink` but
        // must now give the second link.
        emit server->ActionInvoked(withLink, QStringLiteral("default"));
        QTRY_COMPARE(clicked.size(), 2);
        QCOMPARE(clicked.last(), QStringLiteral("https://example.org/b"));
    }

    void soundCenterBannersEndToEnd()
    {
        // The sound center over the real backend: status, a banner for a chat that waits, and the
        // click that opens the chat.
        startServer();
        CenterRig rig;
        SoundCenter &center = rig.center;
        QList<QUrl> &opened = rig.opened;
        double &clock = rig.clock;
        // The permission is learnt over the bus, so the snapshots go in only after the center
        // knows that banners are allowed.
        QTRY_COMPARE(center.banners().status(), QStringLiteral("allowed"));

        ChatSnap chat;
        chat.id = QStringLiteral("abc");
        chat.title = QStringLiteral("Fix parser");
        chat.project = QStringLiteral("core");
        chat.state = QStringLiteral("working");
        chat.link = QStringLiteral("https://example.org/abc");
        center.handle(true, {chat}, {});
        chat.state = QStringLiteral("needs_you");
        chat.ask = QStringLiteral("confirm");
        clock += 2;
        center.handle(true, {chat}, {});
        QTRY_COMPARE(server->calls.size(), 1);
        QCOMPARE(server->calls.first().summary, QStringLiteral("Da confermare"));
        // Title and project, joined by a middle dot.
        QCOMPARE(server->calls.first().body, QStringLiteral("Fix parser · core"));
        QCOMPARE(server->calls.first().hints.value(QStringLiteral("x-varnel-thread")).toString(),
                 QStringLiteral("abc"));

        // The click travels the whole way back: server signal, backend, sound center, and then the
        // rig's openUrl, which adds to `opened`.
        emit server->ActionInvoked(server->calls.first().id, QStringLiteral("default"));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first(), QUrl(QStringLiteral("https://example.org/abc")));

        // The server goes away: banners are no longer allowed.
        stopServer();
        QTRY_COMPARE(center.banners().status(), QStringLiteral("unknown"));
    }

    void permissionBannerAnswersWithItsButtons()
    {
        startServer();
        CenterRig rig;
        QTRY_COMPARE(rig.center.banners().status(), QStringLiteral("allowed"));
        // Each recorded answer holds the request's id, whether it was allowed, and the list of
        // chosen options.
        QSignalSpy answered(&rig.center.banners(), &AlertBanners::permissionAnswered);
        PermissionRequest request;
        request.id = QStringLiteral("req-1");
        request.tool = QStringLiteral("Bash");
        request.command = QStringLiteral("make deploy");
        ChatSnap chat;
        chat.id = QStringLiteral("abc");
        chat.title = QStringLiteral("Rilascio");
        chat.link = QStringLiteral("https://example.org/abc");
        chat.permission = request;

        // Off (the default): the banner is the plain one.
        rig.confirm(chat);
        QTRY_COMPARE(server->calls.size(), 1);
        QCOMPARE(server->calls.at(0).actions, (QStringList{QStringLiteral("default"), QStringLiteral("Apri")}));

        // Written straight to the settings while the center runs; the next banner must already
        // follow it. The new chat id below makes that banner a separate request.
        rig.settings.setValue(QStringLiteral("answerPermissions"), true);
        chat.id = QStringLiteral("def");
        rig.confirm(chat);
        QTRY_COMPARE(server->calls.size(), 2);
        // Used only until the next confirm(): another entry in `calls` may move the elements this
        // reference points into.
        const NotifyCall &call = server->calls.at(1);
        // This chat has no project, so the first line is the title alone; the second is the tool
        // and its command.
        QCOMPARE(call.body, QStringLiteral("Rilascio\nBash: make deploy"));
        // Each button's key ends in the request's id, which ties a press to the request the banner
        // was made for.
        QCOMPARE(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Apri"),
                                            QStringLiteral("permission-allow:req-1"), QStringLiteral("Consenti"),
                                            QStringLiteral("permission-deny:req-1"), QStringLiteral("Rifiuta")}));

        // Only our banner's own buttons answer, and only what they name.
        emit server->ActionInvoked(server->calls.at(0).id, QStringLiteral("permission-allow:req-1"));
        // The signal before this one has the right key but comes from the banner without buttons;
        // this one comes from the right banner but names another request. Neither may answer, so
        // the single answer is the denial that follows.
        emit server->ActionInvoked(call.id, QStringLiteral("permission-allow:other"));
        emit server->ActionInvoked(call.id, QStringLiteral("permission-deny:req-1"));
        QTRY_COMPARE(answered.size(), 1);
        QCOMPARE(answered.at(0), (QVariantList{QStringLiteral("req-1"), false, QStringList()}));
        // Pressing an answer button does not open the chat's link as the default action does.
        QCOMPARE(rig.opened.size(), 0);

        // Claude's question: its text, each option with its description, a button per option.
        PermissionRequest question;
        question.id = QStringLiteral("q1");
        question.tool = QStringLiteral("AskUserQuestion");
        // The second label contains a colon, the character that also separates the parts of a
        // button's key, and has no description.
        ClaudeQuestion colour{QStringLiteral("Colore"), QStringLiteral("Quale colore?"), false,
                              {{QStringLiteral("Blu"), QStringLiteral("Un blu tenue")}, {QStringLiteral("Verde: acceso"), QString()}}};
        question.questions = {colour};
        chat.id = QStringLiteral("ghi");
        chat.permission = question;
        rig.confirm(chat);
        QTRY_COMPARE(server->calls.size(), 3);
        const NotifyCall &asked = server->calls.at(2);
        // An option without a description gets its bullet and label, with no dash after it.
        QCOMPARE(asked.body, QStringLiteral("Rilascio\nColore: Quale colore?\n\u2022 Blu \u2014 Un blu tenue\n\u2022 Verde: acceso"));
        QCOMPARE(asked.actions, (QStringList{QStringLiteral("default"), QStringLiteral("Apri"),
                                             QStringLiteral("question-answer:q1:Blu"), QStringLiteral("Blu"),
                                             QStringLiteral("question-answer:q1:Verde: acceso"), QStringLiteral("Verde: acceso")}));
        // "Rosso" is not among the options and must be ignored. The next key has to be read as
        // request "q1" and label "Verde: acceso", not cut at the label's own colon.
        emit server->ActionInvoked(asked.id, QStringLiteral("question-answer:q1:Rosso"));
        emit server->ActionInvoked(asked.id, QStringLiteral("question-answer:q1:Verde: acceso"));
        QTRY_COMPARE(answered.size(), 2);
        QCOMPARE(answered.at(1), (QVariantList{QStringLiteral("q1"), true, QStringList{QStringLiteral("Verde: acceso")}}));

        // Several choices, or several questions, take no banner buttons: the bar and the page
        // answer those.
        question.id = QStringLiteral("q2");
        // The question's list holds a copy of `colour`, so it has to be assigned again after this
        // change.
        colour.multiSelect = true;
        question.questions = {colour};
        chat.id = QStringLiteral("jkl");
        chat.permission = question;
        rig.confirm(chat);
        QTRY_COMPARE(server->calls.size(), 4);
        // `answerPermissions` is still on, so it is the multiple choice alone that brings back the
        // plain banner.
        QCOMPARE(server->calls.at(3).actions, (QStringList{QStringLiteral("default"), QStringLiteral("Apri")}));
    }
};

// No display is needed: a core application's event loop is enough to deliver the D-Bus traffic.
QTEST_GUILESS_MAIN(TestDBusNotifications)
#include "tst_dbus_notifications.moc"
