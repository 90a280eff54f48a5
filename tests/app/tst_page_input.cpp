// The dashboard page in its own process, inside the main window, worked as a user works it under a
// real window manager: a click reaches it, keys reach it with the pointer over it and elsewhere
// in the window, the menu shortcuts still work while it has the keyboard, and the application
// stays the active one meanwhile. While the main window stays hidden the page's process ends;
// opening the window brings a working page back, as it does after the page's process died.
#include "DesktopSession.h"
#include "TestHttpServer.h"
#include "PageHostEval.h"

#include "app/AppDelegate.h"
#include "app/DesktopApp.h"
#include "app/MainWindow.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

const QByteArray kPage = "<!doctype html><html><body style='margin:0'>"
                         "<input id='field' style='position:absolute;left:20px;top:20px;width:300px;height:40px'>"
                         "<script>window.keys=[];document.addEventListener('keydown',function(e){keys.push(e.key)});"
                         "</script></body></html>";

} // namespace

class PageInputTest : public QObject {
    Q_OBJECT
    DesktopSession m_desktop;
    TestHttpServer m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    FakeSystemAppearance m_appearance;
    FakeAppearanceNotifier m_appearanceChanges;
    FakeLoginItem m_login;
    FakeUrlOpener m_opener;
    std::unique_ptr<AppDelegate> m_delegate;

    AppDelegate &d() { return *m_delegate; }
    QString field() { return evalJs(*d().host(), QStringLiteral("document.getElementById('field').value")).toString(); }
    // A point of the page, in screen coordinates.
    QPoint onPage(int x, int y) { return d().host()->view()->mapToGlobal(QPoint(x, y)); }
    // As a hand does it: the pointer comes to the page's field, rests, and clicks, until the field
    // has the focus. (A page freshly shown may take a click only once it knows where the pointer
    // is; a hand clicks again.)
    bool clickIntoField()
    {
        const QPoint at = onPage(60, 40);
        for (int attempt = 0; attempt < 10; ++attempt) {
            for (int step = 3; step >= 1; --step) {
                if (!X11Probe::movePointer(at.x() - 10 * step, at.y()))
                    return false;
                QTest::qWait(150);
            }
            if (!X11Probe::click(at.x(), at.y(), 1))
                return false;
            if (QTest::qWaitFor([&] { return evalJs(*d().host(), QStringLiteral("document.activeElement.id")).toString()
                                          == QLatin1String("field"); },
                                1000))
                return true;
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_desktop.startWindowManager(1));
        m_server.setHandler([](const TestHttpServer::Request &) {
            TestHttpServer::Response response;
            response.contentType = "text/html; charset=utf-8";
            response.body = kPage;
            return response;
        });
        QVERIFY(m_dir.isValid());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        DesktopApp::nameApplication();
        m_delegate = std::make_unique<AppDelegate>(*m_settings,
                                                   PlatformServices{m_appearance, m_appearanceChanges, m_login, m_opener},
                                                   QUrl(m_server.base() + QStringLiteral("/")));
        QSignalSpy loaded(d().host(), &PageHost::loadSucceeded);
        d().setFirstRunDelay(24 * 3600 * 1000);
        d().applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowActive(d().mainWindow(), 30000));
        QVERIFY(loaded.wait(30000));
    }

    void cleanupTestCase() { m_delegate.reset(); }

    void keysReachThePageWhereverThePointerIs()
    {
        // Clicked into the page's field, then typed over it.
        QVERIFY(clickIntoField());
        QVERIFY(X11Probe::key(QStringLiteral("a")));
        QVERIFY(X11Probe::key(QStringLiteral("b")));
        QTRY_COMPARE(field(), QStringLiteral("ab"));
        // The pointer over the window's menu bar: the keys still go to the page.
        const QPoint menuBar = d().mainWindow()->menuBar()->mapToGlobal(QPoint(d().mainWindow()->width() / 2, 5));
        QVERIFY(X11Probe::movePointer(menuBar.x(), menuBar.y()));
        QVERIFY(X11Probe::key(QStringLiteral("c")));
        QTRY_COMPARE(field(), QStringLiteral("abc"));
        // Typing in the page left the application in front: the compact bar and alerts know it.
        QVERIFY(d().mainInFront());
    }

    void menuShortcutsWorkWhileThePageHasTheKeyboard()
    {
        QVERIFY(clickIntoField());
        const int keysBefore = evalJs(*d().host(), QStringLiteral("keys.length")).toInt();
        // "Nascondi Varnel", typed with the pointer on the page: the application hides, and the
        // page never saw the key.
        QVERIFY(X11Probe::key(QStringLiteral("ctrl+h")));
        QTRY_VERIFY_WITH_TIMEOUT(!d().mainWindow()->isVisible(), 10000);
        QCOMPARE(evalJs(*d().host(), QStringLiteral("keys.filter(function(k){return k==='h'}).length")).toInt(), 0);
        QVERIFY(evalJs(*d().host(), QStringLiteral("keys.length")).toInt() <= keysBefore + 1);  // Control alone
    }

    void hiddenThePageProcessEndsAndComesBackWorking()
    {
        if (d().mainWindow()->isVisible())
            d().hideApplication();
        d().host()->setDiscardDelay(300);
        // The delay applies from the next hiding on.
        d().applicationShouldHandleReopen();
        QTRY_VERIFY(d().mainWindow()->isVisible());
        d().hideApplication();
        QTRY_VERIFY_WITH_TIMEOUT(d().host()->discarded(), 10000);
        QCOMPARE(evalJs(*d().host(), QStringLiteral("1")), QVariant());

        QSignalSpy loaded(d().host(), &PageHost::loadSucceeded);
        d().applicationShouldHandleReopen();
        QTRY_VERIFY_WITH_TIMEOUT(d().mainWindow()->isVisible(), 10000);
        QVERIFY(!d().host()->discarded());
        QVERIFY(QTest::qWaitForWindowActive(d().mainWindow(), 30000));
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
        // A fresh page, and it takes the keyboard as the first one did.
        QCOMPARE(field(), QString());
        QVERIFY(clickIntoField());
        QVERIFY(X11Probe::key(QStringLiteral("z")));
        QTRY_COMPARE(field(), QStringLiteral("z"));
    }

    void aPageProcessThatDiesComesBack()
    {
        if (!d().mainWindow()->isVisible())
            d().applicationShouldHandleReopen();
        QTRY_VERIFY_WITH_TIMEOUT(d().host()->pageProcessId() > 0, 10000);
        QSignalSpy loaded(d().host(), &PageHost::loadSucceeded);
        const qint64 crashed = d().host()->pageProcessId();
        QCOMPARE(::kill(pid_t(crashed), SIGKILL), 0);
        // Back on its own while the window is on screen, a new process with a working page.
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
        QVERIFY(d().host()->pageProcessId() != crashed);
        QVERIFY(clickIntoField());
        QVERIFY(X11Probe::key(QStringLiteral("y")));
        QTRY_COMPARE(field(), QStringLiteral("y"));
    }
};

QTEST_MAIN(PageInputTest)
#include "tst_page_input.moc"
