// The floating panel inside the real application delegate: when it shows and hides as the main
// window and the application come and go, and how the status menu, the bar's own menu and the
// widget button stay in step.
#include "DesktopSession.h"
#include "TestMenus.h"
#include "TestHttpServer.h"
#include "app/AppDelegate.h"
#include "app/FloatingPanel.h"
#include "app/MainWindow.h"
#include "app/PanelController.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"
#include "views/CompactView.h"

#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>


class PanelLifecycle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void showAndHideFollowTheMainWindow();
    void widgetOffNeverShows();
    void menusAndButtonStayInStep();

private:
    std::unique_ptr<AppDelegate> launch();

    TestHttpServer m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    FakeSystemAppearance m_appearance;
    FakeAppearanceNotifier m_appearanceChanges;
    FakeLoginItem m_login;
    FakeUrlOpener m_opener;
};

void PanelLifecycle::initTestCase()
{
    m_service.setHandler([](const TestHttpServer::Request &request) {
        TestHttpServer::Response response;
        if (request.path.startsWith("/api/")) {
            response.body = R"({"sessions":[{"id":"a","vis":"visible","state":"working","title":"Build"}],
                                "limits":{"windows":[]}})";
        } else {
            response.contentType = "text/html; charset=utf-8";
            response.body = "<!doctype html><title>Varnel</title><p>dashboard</p>";
        }
        return response;
    });
    qputenv("VARNEL_BASE", m_service.base().toUtf8());
}

void PanelLifecycle::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("varnel.ini")), QSettings::IniFormat);
    // No first-run questions in the way.
    m_settings->setValue(QStringLiteral("firstRunDone"), true);
}

std::unique_ptr<AppDelegate> PanelLifecycle::launch()
{
    auto d = std::make_unique<AppDelegate>(*m_settings,
                                           PlatformServices{m_appearance, m_appearanceChanges, m_login, m_opener});
    d->setFirstRunDelay(50);
    d->applicationDidFinishLaunching();
    return d;
}

void PanelLifecycle::showAndHideFollowTheMainWindow()
{
    auto d = launch();
    MainWindow *main = d->mainWindow();
    FloatingPanel *panel = d->panel()->panel();
    QVERIFY(panel);
    QVERIFY(QTest::qWaitForWindowActive(main, 30000));
    // The main window is in front: no panel.
    QTRY_VERIFY(!panel->isVisible());

    // Another application comes forward: the panel shows, without taking the focus.
    QVERIFY(X11Probe::focusRoot());
    QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
    QTRY_VERIFY(panel->isVisible());
    QVERIFY(QApplication::activeWindow() != panel);

    // Working in the panel (it took the focus) does not count as bringing the main window back.
    panel->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(panel));
    QVERIFY(panel->isVisible());

    // Back to the main window.
    d->showMain();
    QTRY_VERIFY(!panel->isVisible());

    // Miniaturised.
    main->showMinimized();
    QTRY_VERIFY(panel->isVisible());
    d->showMain();
    QTRY_VERIFY(!panel->isVisible());

    // Closed: the panel shows once the window has gone.
    QVERIFY(main->close());
    QTRY_VERIFY(panel->isVisible());
    d->showMain();
    QTRY_VERIFY(!panel->isVisible());

    // The application hidden.
    d->hideApplication();
    QTRY_VERIFY(panel->isVisible());
}

void PanelLifecycle::widgetOffNeverShows()
{
    auto d = launch();
    MainWindow *main = d->mainWindow();
    FloatingPanel *panel = d->panel()->panel();
    QVERIFY(QTest::qWaitForWindowActive(main, 30000));
    // The bar's own close button.
    QVERIFY(X11Probe::focusRoot());
    QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
    QTRY_VERIFY(panel->isVisible());
    QTest::mouseClick(d->panel()->compact()->closeButton(), Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    QVERIFY(!d->widgetEnabled());
    QVERIFY(!findAction(d->statusMenu(), QStringLiteral("Widget attivo"))->isChecked());
    QCOMPARE(d->panel()->widgetButton()->text(), QStringLiteral("Widget: no"));

    d->showMain();
    QVERIFY(main->close());
    QTest::qWait(100);
    QVERIFY(!panel->isVisible());
    d->hideApplication();
    QVERIFY(!panel->isVisible());
    main->showMinimized();
    QTest::qWait(100);
    QVERIFY(!panel->isVisible());

    // On again from the status menu: the main window is away, so the panel comes.
    findAction(d->statusMenu(), QStringLiteral("Widget attivo"))->trigger();
    QVERIFY(panel->isVisible());
    QCOMPARE(d->panel()->widgetButton()->text(), QStringLiteral("Widget: sì"));
}

void PanelLifecycle::menusAndButtonStayInStep()
{
    m_settings->setValue(QStringLiteral("anchor"), QStringLiteral("tl"));
    auto d = launch();
    QMenu *status = d->statusMenu();
    QAction *pin = findAction(status, QStringLiteral("Barra sempre in primo piano"));
    QMenu *anchors = findAction(status, QStringLiteral("Ancora widget"))->menu();
    FloatingPanel *panel = d->panel()->panel();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(panel->pos(), screen.topLeft() + QPoint(16, 16));

    // The widget button sits at the right of the bar above the dashboard, which keeps its size.
    QToolButton *button = d->panel()->widgetButton();
    QVERIFY(button);
    QCOMPARE(d->mainWindow()->menuBar()->cornerWidget(Qt::TopRightCorner), button->parentWidget());
    QCOMPARE(d->mainWindow()->centralWidget()->size(), QSize(1100, 760));

    // The bar's menu toggles the pin; the status menu's check mark follows.
    QVERIFY(pin->isChecked());
    std::unique_ptr<QMenu> barMenu(d->panel()->compact()->contextMenu());
    findAction(barMenu.get(), QStringLiteral("Sempre in primo piano"))->trigger();
    QVERIFY(!pin->isChecked());
    QVERIFY(!d->pinned());
    QVERIFY(!panel->pinned());

    // The bar's anchor submenu moves the panel and the status menu's check marks.
    QMenu *barAnchors = findAction(barMenu.get(), QStringLiteral("Ancora widget"))->menu();
    barAnchors->actions().at(4)->trigger();
    QCOMPARE(d->anchor(), QStringLiteral("br"));
    for (QAction *a : anchors->actions())
        QCOMPARE(a->isChecked(), a->data().toString() == QLatin1String("br"));
    QCOMPARE(panel->geometry().bottomRight(), screen.bottomRight() - QPoint(16, 16));

    // And the other way round: the status menu's anchor shows in the bar's next menu.
    anchors->actions().at(0)->trigger();
    std::unique_ptr<QMenu> next(d->panel()->compact()->contextMenu());
    for (QAction *a : findAction(next.get(), QStringLiteral("Ancora widget"))->menu()->actions())
        QCOMPARE(a->isChecked(), a->data().toString() == QLatin1String("free"));
    QVERIFY(!findAction(next.get(), QStringLiteral("Sempre in primo piano"))->isChecked());
}

QTEST_MAIN(PanelLifecycle)
#include "tst_panel_lifecycle.moc"
