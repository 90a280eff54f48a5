// The floating panel on a desktop as users have one: first on a bare X display (no window
// manager, where nothing stacks windows but the clients themselves), then under a real window
// manager (openbox) with a real tray (trayer) and another application's window in front of
// Varnel's. Runs on a display of its own: it starts and ends a window manager.
#include "DesktopSession.h"
#include "TestHttpServer.h"
#include "TestMenus.h"
#include "app/AppDelegate.h"
#include "app/FloatingPanel.h"
#include "app/MainWindow.h"
#include "app/PanelController.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"
#include "platform/linux/X11AllDesktops.h"
#include "views/CompactView.h"

#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The X windows directly under the root, bottom first: without a window manager this is the
// stacking order itself.
QList<unsigned long> rootChildren()
{
    QProcess p;
    p.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    if (!p.waitForFinished(10000))
        return {};
    QList<unsigned long> topFirst;
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    bool inList = false;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("children:"))) {
            inList = true;
            continue;
        }
        const QString trimmed = line.trimmed();
        if (inList && trimmed.startsWith(QLatin1String("0x")))
            topFirst << trimmed.section(QLatin1Char(' '), 0, 0).toULong(nullptr, 16);
    }
    // xwininfo lists the topmost child first.
    std::reverse(topFirst.begin(), topFirst.end());
    return topFirst;
}

} // namespace

class PanelDesktop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    // Bare display first; the window manager comes with the later cases and stays.
    void withoutWindowManagerThePanelStaysUnderItsMenus();
    void trayMenuLeavesThePanelShown();
    void panelOnEveryDesktop();

private:
    std::unique_ptr<AppDelegate> launch();
    // Another application's window, which the window manager puts in front and focuses.
    bool otherApplicationInFront();
    bool startDesktop();

    TestHttpServer m_service;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    FakeSystemAppearance m_appearance;
    FakeAppearanceNotifier m_appearanceChanges;
    FakeLoginItem m_login;
    FakeUrlOpener m_opener;
    X11AllDesktops m_allDesktops;
    DesktopSession m_desktop;
    bool m_desktopStarted = false;
    QProcess m_other;
};

void PanelDesktop::initTestCase()
{
    // Two chats at work; the dashboard page is not what this test looks at.
    m_service.respondWith(R"({"sessions":[{"id":"a","vis":"visible","state":"working","title":"Build"},
                                          {"id":"b","vis":"visible","state":"done","title":"Docs"}],
                              "limits":{"windows":[]}})");
    qputenv("VARNEL_BASE", m_service.base().toUtf8());
}

void PanelDesktop::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("varnel.ini")), QSettings::IniFormat);
    m_settings->setValue(QStringLiteral("firstRunDone"), true);
}

void PanelDesktop::cleanup()
{
    if (m_other.state() != QProcess::NotRunning) {
        m_other.terminate();
        if (!m_other.waitForFinished(5000)) {
            m_other.kill();
            m_other.waitForFinished(5000);
        }
    }
}

std::unique_ptr<AppDelegate> PanelDesktop::launch()
{
    auto d = std::make_unique<AppDelegate>(
        *m_settings, PlatformServices{m_appearance, m_appearanceChanges, m_login, m_opener, &m_allDesktops});
    d->setFirstRunDelay(50);
    d->applicationDidFinishLaunching();
    return d;
}

bool PanelDesktop::startDesktop()
{
    if (!m_desktopStarted)
        m_desktopStarted = m_desktop.startWindowManager(2) && m_desktop.startTray();
    return m_desktopStarted;
}

bool PanelDesktop::otherApplicationInFront()
{
    m_other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_other.start(QStringLiteral("xmessage"), {QStringLiteral("-geometry"), QStringLiteral("1200x900+40+40"),
                                               QStringLiteral("another application")});
    return m_other.waitForStarted(10000);
}

void PanelDesktop::withoutWindowManagerThePanelStaysUnderItsMenus()
{
    auto d = launch();
    FloatingPanel *panel = d->panel()->panel();
    QVERIFY(QTest::qWaitForWindowActive(d->mainWindow(), 30000));
    // The user goes elsewhere: the panel comes.
    QVERIFY(X11Probe::focusRoot());
    QTRY_COMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
    QTRY_VERIFY(panel->isVisible());
    QTRY_VERIFY(X11Probe::viewable(panel->winId()));

    // The bar's own menu, opened with the mouse as a user does.
    const QPoint inBar = panel->mapToGlobal(QPoint(panel->width() / 2, panel->height() / 2));
    QVERIFY(X11Probe::click(inBar.x(), inBar.y(), 3));
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())));
    QTRY_VERIFY(X11Probe::viewable(menu->winId()));
    // Let every focus change the menu caused run its course, then look at the stacking.
    QTest::qWait(300);
    QList<unsigned long> order = rootChildren();
    QVERIFY(order.contains(panel->winId()));
    QVERIFY2(order.indexOf(menu->winId()) > order.indexOf(panel->winId()), "the panel covers its own menu");

    // A submenu is another popup: the panel stays under it too.
    QAction *anchors = findAction(menu, QStringLiteral("Ancora widget"));
    QVERIFY(anchors);
    const QPoint onAnchors = menu->mapToGlobal(menu->actionGeometry(anchors).center());
    QVERIFY(X11Probe::click(onAnchors.x(), onAnchors.y(), 1));
    QTRY_VERIFY(anchors->menu()->isVisible());
    QTest::qWait(300);
    order = rootChildren();
    QVERIFY(order.indexOf(anchors->menu()->winId()) > order.indexOf(panel->winId()));
    QVERIFY(order.indexOf(menu->winId()) > order.indexOf(panel->winId()));
    QVERIFY(X11Probe::key(QStringLiteral("Escape")));
    QVERIFY(X11Probe::key(QStringLiteral("Escape")));
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QVERIFY(panel->isVisible());
}

void PanelDesktop::trayMenuLeavesThePanelShown()
{
    QVERIFY(startDesktop());
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);
    auto d = launch();
    FloatingPanel *panel = d->panel()->panel();
    QVERIFY(QTest::qWaitForWindowActive(d->mainWindow(), 30000));
    QTRY_VERIFY(!panel->isVisible());

    // Another application's window comes over the main window: the panel shows.
    QVERIFY(otherApplicationInFront());
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::applicationState(), Qt::ApplicationInactive, 15000);
    QTRY_VERIFY(X11Probe::viewable(panel->winId()));
    QMenu *status = d->statusMenu();
    // The icon is embedded in the tray; its place on screen is where the user clicks.
    QTRY_VERIFY_WITH_TIMEOUT(d->statusItem()->geometry().isValid(), 15000);

    auto openStatusMenu = [&] {
        const QPoint icon = d->statusItem()->geometry().center();
        return X11Probe::click(icon.x(), icon.y(), 3) && QTest::qWaitFor([&] { return status->isVisible(); }, 10000);
    };
    auto panelStaysShown = [&] {
        // Shown now, and still after every deferred check has run.
        if (!QTest::qWaitFor([&] { return X11Probe::viewable(panel->winId()); }, 5000))
            return false;
        QTest::qWait(500);
        return panel->isVisible() && X11Probe::viewable(panel->winId());
    };

    // The menu open: a status menu is not the application coming forward.
    QVERIFY(openStatusMenu());
    QVERIFY2(panelStaysShown(), "the panel went away when the status menu opened");
    // Closed with Escape.
    QVERIFY(X11Probe::key(QStringLiteral("Escape")));
    QTRY_VERIFY(!status->isVisible());
    QVERIFY2(panelStaysShown(), "the panel stayed away after Escape");

    // An item chosen: the pin switched, the panel still there.
    QVERIFY(openStatusMenu());
    QAction *pin = findAction(status, QStringLiteral("Barra sempre in primo piano"));
    QVERIFY(pin && pin->isChecked());
    const QPoint onPin = status->mapToGlobal(status->actionGeometry(pin).center());
    QVERIFY(X11Probe::click(onPin.x(), onPin.y(), 1));
    QTRY_VERIFY(!status->isVisible());
    QVERIFY(!d->pinned());
    QVERIFY2(panelStaysShown(), "the panel stayed away after \"Barra sempre in primo piano\"");

    // A click elsewhere closes the menu.
    QVERIFY(openStatusMenu());
    QVERIFY(X11Probe::click(600, 700, 1));
    QTRY_VERIFY(!status->isVisible());
    QVERIFY2(panelStaysShown(), "the panel stayed away after a click elsewhere");

    // "Apri Varnel" is the application coming forward: now the panel goes.
    QVERIFY(openStatusMenu());
    QAction *open = findAction(status, QStringLiteral("Apri Varnel"));
    const QPoint onOpen = status->mapToGlobal(status->actionGeometry(open).center());
    QVERIFY(X11Probe::click(onOpen.x(), onOpen.y(), 1));
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 10000);
}

void PanelDesktop::panelOnEveryDesktop()
{
    QVERIFY(startDesktop());
    auto d = launch();
    FloatingPanel *panel = d->panel()->panel();
    QVERIFY(QTest::qWaitForWindowActive(d->mainWindow(), 30000));
    QVERIFY(otherApplicationInFront());
    QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::applicationState(), Qt::ApplicationInactive, 15000);
    QTRY_VERIFY(X11Probe::viewable(panel->winId()));
    QTRY_COMPARE(X11Probe::property(panel->winId(), QStringLiteral("_NET_WM_DESKTOP")), QStringLiteral("4294967295"));

    // On the next desktop the other application's window is gone; the panel is not.
    QVERIFY(DesktopSession::switchDesktop(1));
    QVERIFY(!X11Probe::viewable(d->mainWindow()->winId()));
    QTest::qWait(300);
    QVERIFY2(X11Probe::viewable(panel->winId()), "the panel stayed behind on the first desktop");
    QVERIFY(panel->isVisible());

    // Hidden and shown again (the main window came and went), it still joins every desktop.
    QVERIFY(DesktopSession::switchDesktop(0));
    d->showMain();
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isVisible(), 10000);
    d->mainWindow()->showMinimized();
    QTRY_VERIFY(X11Probe::viewable(panel->winId()));
    QVERIFY(DesktopSession::switchDesktop(1));
    QTest::qWait(300);
    QVERIFY(X11Probe::viewable(panel->winId()));
    QVERIFY(DesktopSession::switchDesktop(0));
}

QTEST_MAIN(PanelDesktop)
#include "tst_panel_desktop.moc"
