// Hiding the application for a long while and opening it again, with the real programs: the local
// service on a free port fed by its own hook command, the application as main() builds it, and a
// notification server of the test's own on the private session bus. While the main window is
// hidden its page is let go (after a delay shortened for the test); alerts must still arrive, and
// the window must open again on the current chats in the current theme, its page polling on its
// own. A picture of the reopened window goes to build/artifacts/app-hide-reopen/.
#include "DesktopAppSetup.h"
#include "DesktopBus.h"
#include "Screenshots.h"
#include "app/DesktopApp.h"
#include "app/MainWindow.h"
#include "app/PanelController.h"
#include "model/Model.h"
#include "views/CompactView.h"
#include "views/RowView.h"
#include "pageprocess/PageScripts.h"
#include "app/PageHost.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QMenuBar>
#include <QScreen>
#include <QTest>

#include <memory>

namespace {

const QString kAtWork = QStringLiteral("6b2d1f30-8e4c-4a21-9b3c-1f7e5d9c2a10");
const QString kNewcomer = QStringLiteral("c41e7a92-3d5b-4f60-8a1e-2b9c6d4f7e83");

// What the page shows, read in one go: whether it has drawn an answer, its theme, and the class of
// each chat's row (its kind: "k-confirm", "k-work", ...), keyed by the chat's id.
QString pageViewScript()
{
    return QStringLiteral("(function(){var rows={};document.querySelectorAll('.row[data-id]').forEach(function(r)"
                          "{rows[r.dataset.id]=r.className;});return {answered:")
        + pageAnsweredProbe()
        + QStringLiteral(",theme:document.documentElement.dataset.theme||'',rows:rows,"
                         "marker:window.__reopenMarker===1};})()");
}

} // namespace

class HideReopenTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_settingsDir;
    ServiceProcess m_service;
    QDBusConnection m_serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                QStringLiteral("notification-server"));
    NotificationServer m_banners;
    std::unique_ptr<DesktopApp> m_app;

    AppDelegate &delegate() { return m_app->delegate(); }
    PageHost &host() { return *delegate().host(); }
    MainWindow &mainWindow() { return *delegate().mainWindow(); }

    QVariantMap pageView()
    {
        auto result = std::make_shared<QVariant>();
        auto done = std::make_shared<bool>(false);
        host().runJavaScript(pageViewScript(), [result, done](const QVariant &value) {
            *result = value;
            *done = true;
        });
        (void)QTest::qWaitFor([&] { return *done; }, 10000);
        return result->toMap();
    }

    // What the screen shows where `window` is, as a user sees it.
    static QImage screenPicture(const QWidget &window)
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        if (!screen)
            return {};
        const QRect place(window.mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft(), window.size());
        return screen->grabWindow(0).toImage().copy(place);
    }

    static QDir artifacts()
    {
        QDir dir(qEnvironmentVariable("VARNEL_BINARY_DIR", QStringLiteral(".")) + QStringLiteral("/artifacts/app-hide-reopen"));
        dir.mkpath(QStringLiteral("."));
        return dir;
    }

    RowView *barRow(const QString &id)
    {
        for (RowView *v : delegate().panel()->compact()->rowViews())
            if (v->row().id == id)
                return v;
        return nullptr;
    }

public:
    // Before the QApplication is made: the application drawn as it ships.
    static void initMain() { DesktopApp::chooseRendering(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under scripts/with-session");
        QVERIFY(m_settingsDir.isValid());
        QVERIFY(m_banners.registerOn(m_serverBus));

        QVERIFY(m_service.start());
        QVERIFY(m_service.hook(hookPayload(kAtWork, QStringLiteral("SessionStart"), {{"source", "startup"}})));
        QVERIFY(m_service.hook(hookPayload(kAtWork, QStringLiteral("UserPromptSubmit"),
                                           {{"prompt", "Rifai il parser delle date"}})));

        // A long hidden stretch, shortened: the page goes 1.5 s after the window.
        qputenv("VARNEL_PAGE_DISCARD_MS", "1500");
        prepareDesktopApp(m_service, m_settingsDir.path())->setValue(QStringLiteral("theme"), QStringLiteral("light"));
        m_app = std::make_unique<DesktopApp>();
        // How soon the page comes back is the benchmark's to tell (bench/app); here it must come
        // back before the window shows, however busy the machine.
        host().setBringBackWait(30000);
        m_app->launch();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow(), 30000));
        QTRY_VERIFY_WITH_TIMEOUT(pageView().value(QStringLiteral("answered")).toBool(), 30000);
        QCOMPARE(pageView().value(QStringLiteral("theme")).toString(), QStringLiteral("light"));
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_banners.unregisterFrom(m_serverBus);
        m_service.stop();
    }

    void hiddenThePageGoesAndAlertsStillArrive()
    {
        delegate().hideApplication();
        QVERIFY(!mainWindow().isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(delegate().panel()->panel()->isVisible(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(host().discarded(), 20000);

        // A chat asks for a confirmation while nothing of the dashboard is on screen: the bar and a
        // banner tell.
        QVERIFY(m_service.hook(hookPayload(kAtWork, QStringLiteral("PermissionRequest"),
                                           {{"tool_name", "Bash"},
                                            {"tool_input", QJsonObject{{"command", "rm -rf build"}}}})));
        QTRY_VERIFY_WITH_TIMEOUT(barRow(kAtWork) && barRow(kAtWork)->row().askKind == QLatin1String("confirm"), 20000);
        // The bar on the screen, drawn as the application ships: its header and the one row (the
        // rest of a bar with one chat is its plain backdrop).
        QImage shown;
        const auto headerAndRow = [&] { return blankness(shown, QRect(0, 0, shown.width(), 80)); };
        (void)QTest::qWaitFor([&] { shown = screenPicture(*delegate().panel()->panel()); return headerAndRow().isEmpty(); },
                              10000);
        QVERIFY(shown.save(artifacts().filePath(QStringLiteral("hidden-bar.png"))));
        QVERIFY2(headerAndRow().isEmpty(), qPrintable(headerAndRow()));
        QTRY_VERIFY_WITH_TIMEOUT(!m_banners.calls.isEmpty(), 30000);
        QCOMPARE(m_banners.calls.first().summary, QStringLiteral("Da confermare"));
        QVERIFY2(m_banners.calls.first().body.contains(QStringLiteral("Rifai il parser delle date")),
                 qPrintable(m_banners.calls.first().body));
        // Still let go: an alert brings nothing of the page back.
        QVERIFY(host().discarded());
    }

    void reopenedOnTheCurrentChatsInTheCurrentTheme()
    {
        // While hidden: a new chat, and the theme changed from the settings.
        QVERIFY(m_service.hook(hookPayload(kNewcomer, QStringLiteral("UserPromptSubmit"),
                                           {{"prompt", "Scrivi il changelog"}})));
        QTRY_VERIFY_WITH_TIMEOUT(barRow(kNewcomer), 20000);
        m_app->settings().setValue(QStringLiteral("theme"), QStringLiteral("dark"));
        delegate().applyTheme();
        QVERIFY(host().discarded());

        // What the page shows at the very moment the window appears.
        auto atShow = std::make_shared<QVariantMap>();
        auto seen = std::make_shared<bool>(false);
        QObject watcher;
        QTimer look;
        look.setInterval(1);
        connect(&look, &QTimer::timeout, &watcher, [&] {
            if (!mainWindow().isVisible())
                return;
            look.stop();
            host().runJavaScript(pageViewScript(), [atShow, seen](const QVariant &value) {
                *atShow = value.toMap();
                *seen = true;
            });
        });
        look.start();
        delegate().applicationShouldHandleReopen();
        QTRY_VERIFY_WITH_TIMEOUT(*seen, 10000);
        QVERIFY(!host().discarded());

        QVERIFY2(atShow->value(QStringLiteral("answered")).toBool(), "the window opened before its page had drawn");
        QCOMPARE(atShow->value(QStringLiteral("theme")).toString(), QStringLiteral("dark"));
        const QVariantMap rows = atShow->value(QStringLiteral("rows")).toMap();
        QVERIFY2(rows.contains(kNewcomer), "the chat that came while hidden is missing");
        QVERIFY2(rows.value(kAtWork).toString().contains(QStringLiteral("k-confirm")),
                 qPrintable(rows.value(kAtWork).toString()));

        // The picture a user sees: the window on the screen, painted from the moment it shows
        // (a page that never drew would leave the bare backdrop there for a while).
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow(), 10000));
        const QImage window = screenPicture(mainWindow());
        QVERIFY(window.save(artifacts().filePath(QStringLiteral("reopened.png"))));
        QVERIFY2(blankness(window).isEmpty(), qPrintable(blankness(window)));
        // The window's own drawing above the page, its menu bar, is on the screen as the window
        // renders it: the backing store it let go of while hidden came back at its full size.
        QMenuBar *menus = mainWindow().menuBar();
        QVERIFY(menus->isVisible());
        const QRect menuPlace(menus->mapTo(&mainWindow(), QPoint()), menus->size());
        QVERIFY(looksAlike(window.copy(menuPlace), menus->grab().toImage()));
        // Dark theme: the page's own background is dark, not the light one it was let go with.
        const QColor corner = window.pixelColor(window.width() / 2, window.height() - 20);
        QVERIFY2(corner.lightness() < 100, qPrintable(corner.name()));
    }

    void reopenedPageKeepsPollingOnItsOwn()
    {
        // A mark that a reload would wipe: the page must follow the service without one.
        pageView();
        host().runJavaScript(QStringLiteral("window.__reopenMarker=1"));
        QVERIFY(m_service.hook(hookPayload(kNewcomer, QStringLiteral("Stop"), {{"last_assistant_message", "Fatto."}})));
        QTRY_VERIFY_WITH_TIMEOUT(
            pageView().value(QStringLiteral("rows")).toMap().value(kNewcomer).toString().contains(QStringLiteral("k-done")),
            20000);
        QVERIFY(pageView().value(QStringLiteral("marker")).toBool());
    }
};

QTEST_MAIN(HideReopenTest)
#include "tst_app_hide_reopen.moc"
