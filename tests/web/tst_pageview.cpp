// The dashboard's view in the real engine: what the page's first script sees, theme updates, the
// navigation policy, the page's message and reloading until the service answers.
#include "WebTestUtil.h"

#include "TestHttpServer.h"
#include "platform/fake/FakeUrlOpener.h"
#include "page/PageView.h"
#include "page/WebPage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebEngineView>
#include <QtTest>

namespace {

// The page's first script records what it found before any of its own code ran.
const QByteArray kFirstScript =
    "<script>var r=document.documentElement;window.seen={theme:r.getAttribute('data-theme'),"
    "hasPalette:r.hasAttribute('data-palette'),palette:r.getAttribute('data-palette'),cls:r.className,"
    "sound:window.VARNEL_SOUND,handler:typeof((window.webkit||{}).messageHandlers||{}).varnel};"
    "window.calls=[];</script>";

// The recording script goes in front of head, so it has run, and window.calls exists, before any
// script a test adds there can push to it or post a message.
QByteArray page(const QByteArray &head, const QByteArray &body = {})
{
    return "<!doctype html><html><head>" + kFirstScript + head + "</head><body>" + body + "</body></html>";
}

// Sound and palette are plain fields that a test changes before calling look() or host(). The
// server's handler captures this, so a Fixture must stay where it was built, and a view made from
// it must be destroyed first; declaring the fixture before the host gives that order.
struct Fixture {
    TestHttpServer server;
    FakeUrlOpener opener;
    bool sound = true;
    QString palette = QStringLiteral("petrolio");

    Fixture()
    {
        server.setHandler([this](const TestHttpServer::Request &request) {
            TestHttpServer::Response response;
            response.contentType = "text/html; charset=utf-8";
            // Built on each request because the blank link needs the server's full address. The
            // ids are what tests click: custom has an editor scheme, other stays on this server,
            // blank asks for a new window, and share and blankfile have schemes that must not go
            // out even when clicked.
            const QByteArray links =
                "<a id='custom' href='vscode://file/tmp/x.cpp'>edit</a>"
                "<a id='other' href='/other'>other</a>"
                "<a id='blank' target='_blank' href='" + server.base().toUtf8() + "/newwin'>new</a>"
                "<a id='share' href='smb://server/share'>share</a>"
                "<a id='blankfile' target='_blank' href='file:///etc/passwd'>file</a>";
            // Only /render defines the two render functions, which log their calls in order.
            // /permission posts its answer from a button's click handler, /early posts while the
            // head is still being parsed, and any other path, such as / or /other, gets the plain
            // page with the links.
            if (request.path == "/render")
                response.body = page("<script>function renderLimits(){calls.push('limits')}"
                                     "function renderSound(){calls.push('sound')}</script>",
                                     links);
            else if (request.path == "/permission")
                response.body = page({}, "<button id='allow' style='width:200px;height:60px' onclick=\"window.webkit."
                                         "messageHandlers.varnel.postMessage({permission:{id:'r1',behavior:'allow'}})\">"
                                         "Consenti</button>");
            else if (request.path == "/early")
                response.body = page("<script>window.webkit.messageHandlers.varnel.postMessage('sounds')</script>");
            else
                response.body = page({}, links);
            return response;
        });
    }

    // Reads the fields at the time of the call, so changing palette or sound reaches an existing
    // view only through another setLook(f.look(...)).
    PageLook look(bool dark) const
    {
        PageLook look;
        look.dark = dark;
        look.sound = sound;
        look.palette = palette;
        return look;
    }

    std::unique_ptr<PageView> host(const QString &path, bool dark)
    {
        return std::make_unique<PageView>(QUrl(server.base() + path), look(dark), opener);
    }
};

// The spy exists only from this call on, so call it before the event loop can deliver the success.
// Failed attempts don't end the wait: a view that fails first and then loads within 20 seconds
// still returns true.
bool waitLoaded(PageView &host)
{
    QSignalSpy loaded(&host, &PageView::loadSucceeded);
    return loaded.wait(20000);
}

// Loaded and on screen, where a click can reach the page. A turned-away navigation is no
// failure: nothing may reload the dashboard (the short retry would show it).
bool shownLoaded(PageView &host)
{
    if (!waitLoaded(host))
        return false;
    // Shortened only after the first load has succeeded. With a 50 ms retry, a navigation wrongly
    // taken for a failure would reload the page well within the 500 ms that a test then waits.
    host.setTimings(PageView::kLoadTimeoutMs, 50);
    host.web()->resize(800, 600);
    host.web()->show();
    return QTest::qWaitForWindowExposed(host.web(), 30000);
}

// If window.seen is missing, the result is an empty object whose values read as empty strings and
// false. A check that something is false therefore proves little unless another value, such as the
// theme, is checked too.
QJsonObject seen(PageView &host)
{
    return QJsonDocument::fromJson(evalJs(host.page(), QStringLiteral("JSON.stringify(window.seen)")).toString().toUtf8())
        .object();
}

} // namespace

// Each test builds its own server, opener and view, so request logs, opened links and page state
// never carry over from one to the next.
class TestPageView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Four rows instead of eight still pair each theme with both sound states and with both kinds
    // of palette, petrolio and another, and each kind of palette with both sound states.
    void firstScriptSeesTheRoot_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("palette");
        QTest::addColumn<bool>("sound");
        QTest::newRow("dark, oceano, sound on") << true << "oceano" << true;
        QTest::newRow("dark, petrolio, sound off") << true << "petrolio" << false;
        QTest::newRow("light, petrolio, sound on") << false << "petrolio" << true;
        QTest::newRow("light, viola, sound off") << false << "viola" << false;
    }
    void firstScriptSeesTheRoot()
    {
        QFETCH(bool, dark);
        QFETCH(QString, palette);
        QFETCH(bool, sound);
        Fixture f;
        // Must be set before host(), which takes the look that the first document starts with.
        f.palette = palette;
        f.sound = sound;
        auto host = f.host(QStringLiteral("/"), dark);
        QVERIFY(waitLoaded(*host));
        const QJsonObject s = seen(*host);
        QCOMPARE(s.value("theme").toString(), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        QCOMPARE(s.value("cls").toString(), QStringLiteral("native"));
        QCOMPARE(s.value("sound").toBool(), sound);
        // The recording script falls back to empty objects, so a missing handler would give
        // 'undefined' here instead of stopping the script with an error.
        QCOMPARE(s.value("handler").toString(), QStringLiteral("object"));
        // petrolio is the palette shown by having no data-palette attribute at all. hasPalette is
        // recorded separately because a null attribute and an empty one would both read as an
        // empty string here.
        if (palette == QLatin1String("petrolio")) {
            QVERIFY(!s.value("hasPalette").toBool());
        } else {
            QVERIFY(s.value("hasPalette").toBool());
            QCOMPARE(s.value("palette").toString(), palette);
        }
    }

    void themeChangeRedrawsThePage()
    {
        Fixture f;
        f.palette = QStringLiteral("oceano");
        auto host = f.host(QStringLiteral("/render"), true);
        QVERIFY(waitLoaded(*host));
        f.palette = QStringLiteral("rosa");
        f.sound = false;
        host->setLook(f.look(false));
        // Polled because the update reaches the page asynchronously. Once both calls are logged
        // the plain comparisons below can read the new state. The exact string also fixes the
        // order and rules out a renderer having run twice by then.
        QTRY_COMPARE(evalJs(host->page(), QStringLiteral("calls.join(',')")).toString(), QStringLiteral("limits,sound"));
        QCOMPARE(evalJs(host->page(), QStringLiteral("document.documentElement.dataset.theme")).toString(),
                 QStringLiteral("light"));
        QCOMPARE(evalJs(host->page(), QStringLiteral("document.documentElement.dataset.palette")).toString(),
                 QStringLiteral("rosa"));
        QCOMPARE(evalJs(host->page(), QStringLiteral("window.VARNEL_SOUND")).toBool(), false);

        // A reload starts with what was pushed last.
        host->load();
        QVERIFY(waitLoaded(*host));
        // The reload made a new document and a new window.seen, so these values come from its
        // start and not from the earlier setLook() on the old page.
        const QJsonObject s = seen(*host);
        QCOMPARE(s.value("theme").toString(), QStringLiteral("light"));
        QCOMPARE(s.value("palette").toString(), QStringLiteral("rosa"));
        QCOMPARE(s.value("sound").toBool(), false);
    }

    void pageWithoutRenderersSeesNoError()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/"), false);
        QVERIFY(waitLoaded(*host));
        // Attached after the load, so it collects only what the look change causes. This page
        // defines neither renderLimits nor renderSound, and calling either one unguarded would log
        // an error.
        QSignalSpy console(host->page(), &WebPage::consoleMessage);
        host->setLook(f.look(true));
        // Waiting for the new theme makes sure the update has run in the page; otherwise the loop
        // below could pass over a console that is still empty.
        QTRY_COMPARE(evalJs(host->page(), QStringLiteral("document.documentElement.dataset.theme")).toString(),
                     QStringLiteral("dark"));
        for (const QList<QVariant> &message : std::as_const(console))
            QVERIFY2(message.at(0).toInt() != int(QWebEnginePage::ErrorMessageLevel), qPrintable(message.at(1).toString()));
    }

    void soundFlagFollowsThePreferences()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/render"), true);
        QVERIFY(waitLoaded(*host));
        f.sound = false;
        host->setLook(f.look(true));
        // Theme and palette are unchanged here, so only the sound renderer may run; a theme change
        // logs 'limits,sound' instead.
        QTRY_COMPARE(evalJs(host->page(), QStringLiteral("calls.join(',')")).toString(), QStringLiteral("sound"));
        QCOMPARE(evalJs(host->page(), QStringLiteral("window.VARNEL_SOUND")).toBool(), false);
        // The script for the next document must change as well, or a reload would bring the old
        // flag back.
        QVERIFY(host->documentStartScriptText().startsWith(QStringLiteral("window.VARNEL_SOUND=false;")));
    }

    void customSchemeGoesToTheSystem()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/"), false);
        QVERIFY(shownLoaded(*host));
        const QUrl before = host->page()->url();
        // Counts only requests for the page itself, so a reload shows up as one more while other
        // requests the engine may make don't matter.
        auto pageLoads = [&] {
            return std::count_if(f.server.requests.begin(), f.server.requests.end(),
                                 [](const TestHttpServer::Request &r) { return r.path == "/"; });
        };
        const auto loadsBefore = pageLoads();
        QSignalSpy failed(host.get(), &PageView::loadFailed);
        QVERIFY(clickElement(host->web(), QStringLiteral("custom")));
        QTRY_COMPARE(f.opener.opened.size(), 1);
        QCOMPARE(f.opener.opened.first(), QUrl(QStringLiteral("vscode://file/tmp/x.cpp")));
        // Leaves time for about ten of the 50 ms retries, so that the unchanged address, failure
        // list and load count below mean something.
        QTest::qWait(500);
        QCOMPARE(host->page()->url(), before);
        QVERIFY(failed.isEmpty());
        QCOMPARE(pageLoads(), loadsBefore);
        // The document still has its recorded state, so no error page or blank document has taken
        // its place.
        QCOMPARE(evalJs(host->page(), QStringLiteral("typeof window.seen")).toString(), QStringLiteral("object"));
    }

    void httpAndAboutStayInside()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/"), false);
        QVERIFY(waitLoaded(*host));
        // Attached before the click, so the success of this second load can't be missed.
        QSignalSpy loaded(host.get(), &PageView::loadSucceeded);
        evalJs(host->page(), QStringLiteral("document.getElementById('other').click()"));
        QVERIFY(loaded.wait(10000));
        QCOMPARE(host->page()->url().path(), QStringLiteral("/other"));
        evalJs(host->page(), QStringLiteral("location.href='about:blank'"));
        QTRY_COMPARE(host->page()->url(), QUrl(QStringLiteral("about:blank")));
        QVERIFY(f.opener.opened.isEmpty());
    }

    void httpsLoadsInside()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/"), false);
        QVERIFY(waitLoaded(*host));
        // Watches for the start and not for success, since nothing listens on that port and the
        // load can't succeed.
        QSignalSpy started(host->page(), &QWebEnginePage::loadStarted);
        // Nothing answers https here; what matters is that the engine tries it itself.
        evalJs(host->page(), QStringLiteral("location.href='https://127.0.0.1:1/elsewhere'"));
        QVERIFY(started.wait(10000));
        QTest::qWait(300);
        QVERIFY(f.opener.opened.isEmpty());
    }

    void newWindowGoesToTheSystem()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/"), false);
        QVERIFY(shownLoaded(*host));
        const QUrl before = host->page()->url();
        QVERIFY(clickElement(host->web(), QStringLiteral("blank")));
        QTRY_COMPARE(f.opener.opened.size(), 1);
        QCOMPARE(f.opener.opened.first(), QUrl(f.server.base() + QStringLiteral("/newwin")));
        QCOMPARE(host->page()->url(), before);
        // The server's log shows that the engine didn't also fetch the address itself, for
        // instance in a hidden page.
        for (const TestHttpServer::Request &r : std::as_const(f.server.requests))
            QVERIFY(r.path != "/newwin");
    }

    // Whatever answers on the service's port serves the page: it may send out only the links a
    // chat or the web can have, and only when the user clicked them.
    void linksLeaveOnlyOnTheUsersAction()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/"), false);
        QVERIFY(shownLoaded(*host));
        QTest::qWait(1200); // the user's last action (showing the window) is long past
        // Four ways a script can try to leave without a click. The custom and blank links do go
        // out when the user clicks them, so here only the missing click can hold them back.
        const QString scripted[] = {
            QStringLiteral("window.open('vscode://file/y.cpp')"),
            QStringLiteral("document.getElementById('custom').click()"),
            QStringLiteral("document.getElementById('blank').click()"),
            QStringLiteral("location.href='varnel-focus://x11?window=5'"),
        };
        for (const QString &script : scripted)
            evalJs(host->page(), script);
        // Clicked, but of a kind no chat's link has.
        QVERIFY(clickElement(host->web(), QStringLiteral("share")));
        QVERIFY(clickElement(host->web(), QStringLiteral("blankfile")));
        // One check covers all six attempts, the four scripted and the two clicked, after giving a
        // late one time to show up.
        QTest::qWait(800);
        QVERIFY2(f.opener.opened.isEmpty(), qPrintable(f.opener.opened.value(0).toString()));
        // The same page's clicked chat link still goes out.
        QVERIFY(clickElement(host->web(), QStringLiteral("custom")));
        QTRY_COMPARE(f.opener.opened.size(), 1);
        QCOMPARE(f.opener.opened.first(), QUrl(QStringLiteral("vscode://file/tmp/x.cpp")));
    }

    void soundsMessage()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/"), false);
        QSignalSpy sounds(host.get(), &PageView::soundsRequested);
        QVERIFY(waitLoaded(*host));
        evalJs(host->page(), QStringLiteral("window.webkit.messageHandlers.varnel.postMessage('sounds')"));
        QTRY_COMPARE(sounds.size(), 1);
        // Only the last of the three messages may count, taking the total from 1 to 2. If either
        // of the others counted as well, it would reach 3 by the end of the wait below.
        evalJs(host->page(), QStringLiteral("window.webkit.messageHandlers.varnel.postMessage('settings');"
                                            "window.webkit.messageHandlers.varnel.postMessage({open:'sounds'});"
                                            "window.webkit.messageHandlers.varnel.postMessage('sounds')"));
        QTRY_COMPARE(sounds.size(), 2);
        QTest::qWait(300);
        QCOMPARE(sounds.size(), 2);
    }

    void permissionAnswerNeedsTheUsersClick()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/permission"), false);
        QSignalSpy answered(host.get(), &PageView::permissionAnswered);
        QVERIFY(shownLoaded(*host));
        QTest::qWait(1200); // the user's last action (showing the window) is long past
        // The page's script alone: a message, and a click of its own making.
        evalJs(host->page(), QStringLiteral("window.webkit.messageHandlers.varnel.postMessage("
                                            "{permission:{id:'r2',behavior:'deny'}});"
                                            "document.getElementById('allow').click()"));
        QTest::qWait(800);
        // Neither attempt may get through: the direct message would have answered r2, and the
        // scripted click r1.
        QCOMPARE(answered.size(), 0);
        // The user's click: one answer, and the script cannot ride on it for a second one.
        QVERIFY(clickElement(host->web(), QStringLiteral("allow")));
        QTRY_COMPARE(answered.size(), 1);
        // The signal carries the request's id and whether it was allowed, so 'allow' for r1
        // arrives as r1 and true.
        QCOMPARE(answered.first(), (QVariantList{QStringLiteral("r1"), true}));
        // Sent straight after the answer, while the user's click is still recent, so being recent
        // can't be enough to let a second answer through.
        evalJs(host->page(), QStringLiteral("window.webkit.messageHandlers.varnel.postMessage("
                                            "{permission:{id:'r2',behavior:'deny'}})"));
        QTest::qWait(500);
        QCOMPARE(answered.size(), 1);
    }

    void messagePostedByTheFirstScriptArrives()
    {
        Fixture f;
        auto host = f.host(QStringLiteral("/early"), false);
        // Attached before the load is waited for, because the message is sent while the page is
        // still loading.
        QSignalSpy sounds(host.get(), &PageView::soundsRequested);
        QVERIFY(waitLoaded(*host));
        QTRY_COMPARE(sounds.size(), 1);
    }

    void retriesUntilTheServiceStarts()
    {
        const quint16 port = freePort();
        // Holds the port's page but doesn't answer until start() is called, so the first attempts
        // are refused. The fixture's server isn't used because it would answer at once.
        LateServer service(port, page({}, "<h1 id='hello'>dashboard</h1>"));
        FakeUrlOpener opener;
        PageView host(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), PageLook(), opener);
        QSignalSpy failed(&host, &PageView::loadFailed);
        QSignalSpy loaded(&host, &PageView::loadSucceeded);
        // Several refused attempts in a row: the host keeps trying.
        QTRY_VERIFY_WITH_TIMEOUT(failed.size() >= 2, 20000);
        QVERIFY(loaded.isEmpty());
        QVERIFY(service.start());
        QVERIFY(loaded.wait(20000));
        // Checks the service's own text, so an error page counted as a success would not pass.
        QCOMPARE(evalJs(host.page(), QStringLiteral("document.getElementById('hello').textContent")).toString(),
                 QStringLiteral("dashboard"));
        QVERIFY(service.requests >= 1);
    }

    void aPageThatNeverArrivesIsRetried()
    {
        Fixture f;
        int served = 0;
        f.server.setHandler([&](const TestHttpServer::Request &) {
            TestHttpServer::Response response;
            response.contentType = "text/html";
            // Only the first request hangs: served is 0 when compared and 1 afterwards, so the
            // second request compares 1 with 0 and is answered.
            response.hang = served++ == 0;
            response.body = page({}, "<p id='ok'>ok</p>");
            return response;
        });
        auto host = f.host(QStringLiteral("/"), false);
        // The stalled load is given up after 1500 ms and tried again 200 ms later, so success
        // comes after roughly 1.7 seconds, far inside the limit in waitLoaded().
        host->setTimings(1500, 200);
        QSignalSpy failed(host.get(), &PageView::loadFailed);
        QVERIFY(waitLoaded(*host));
        // A stalled load must be reported once, not once for the timeout and again for the load
        // being dropped.
        QCOMPARE(failed.size(), 1);
        QVERIFY(served >= 2);
    }
};

// The view is a widget, so the tests need the full widget application that this macro creates when
// Qt Widgets is in use.
QTEST_MAIN(TestPageView)
#include "tst_pageview.moc"
