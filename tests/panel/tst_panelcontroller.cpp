/*
 * Exercises PanelController on its own, without the application delegate: the panel's geometry,
 * anchors, slim mode, resizing, visibility and level. A case makes a Rig over a settings file,
 * writes any stored values it needs, and only then calls start(), which builds the controller and
 * lets it read them. What the application would answer comes from plain fields of the Rig, read
 * through hooks. Moves and resizes pass through the window system, so many geometry checks retry
 * instead of looking once. A local server with an empty list of chats stands behind the model.
 */
#include "TestHttpServer.h"
#include "app/ClipView.h"
#include "app/FloatingPanel.h"
#include "app/PanelController.h"
#include "model/Model.h"
#include "platform/fake/FakeUrlOpener.h"
#include "views/CompactView.h"
#include "views/ResizeHandles.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPropertyAnimation>
#include <QWindow>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// QRect::right() and bottom() name the last pixel inside, so the checks add 1 to get the edge
// itself: on an area 1920 wide starting at 0, right() is 1919 and the edge is 1920.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

// One controller over a settings file of its own, with switches the test sets by hand.
struct Rig {
    // Opens the settings only. The controller waits for start(), so a case can store values for it
    // to find.
    Rig(const QString &file) : settings(file, QSettings::IniFormat) {}
    // The hooks capture `this` and read the fields when called, so a case may change `mainInFront`
    // after start() and the controller's next question gets the new answer.
    void start()
    {
        PanelHooks hooks;
        hooks.mainInFront = [this] { return mainInFront; };
        hooks.showMain = [this] { ++shown; };
        hooks.showSettings = [this] { ++settingsShown; };
        hooks.dark = [this] { return dark; };
        controller = std::make_unique<PanelController>(settings, model, opener, hooks);
        controller->setUp();
    }
    // Valid only after start(); until then there is no controller.
    FloatingPanel *panel() const { return controller->panel(); }

    QSettings settings;
    Model model;
    FakeUrlOpener opener;
    bool mainInFront = false;
    bool dark = true;
    int shown = 0;
    int settingsShown = 0;
    // Declared last so that it is destroyed first, while the settings, model and opener it was
    // built with still exist.
    std::unique_ptr<PanelController> controller;
};

class PanelControllerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void setUpDefaults();
    void setUpSlim();
    void setUpRestoresTheSavedFrame();
    void setUpTakesTheFormerEditionsFrame();
    void storedTextsReadAsBooleans();
    void anchorsOnThisScreen_data();
    void anchorsOnThisScreen();
    void screenChangesReapplyTheAnchor();
    void slimToggleKeepsAnEdge_data();
    void slimToggleKeepsAnEdge();
    void resizesRememberTheExpandedHeight();
    void handlesResizeThePanel_data();
    void handlesResizeThePanel();
    void showAndHideRules_data();
    void showAndHideRules();
    void pinnedSetsTheLevel();
    void widgetSwitchAndButton();
    void closeButtonTurnsTheWidgetOff();

private:
    // Each call names a new file (p1.ini, p2.ini and so on), so a case starts from defaults. A
    // case that needs two controllers over the same settings keeps the name and uses it twice.
    QString freshFile() { return m_dir.filePath(QStringLiteral("p%1.ini").arg(++m_files)); }
    TestHttpServer m_server;
    QTemporaryDir m_dir;
    int m_files = 0;
};

void PanelControllerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // No chats and no limits: these cases look at the window, not at its rows.
    m_server.respondWith(R"({"sessions":[],"limits":{"windows":[]}})");
    qputenv("VARNEL_BASE", m_server.base().toUtf8());
}

void PanelControllerTest::setUpDefaults()
{
    Rig rig(freshFile());
    rig.start();
    FloatingPanel *panel = rig.panel();
    QCOMPARE(panel->size(), QSize(300, 360));
    // 320 is the default width of 300 plus a gap of 20 to the right edge. On an area 1920 wide
    // starting at 0, x is 1600.
    QCOMPARE(panel->pos(), QPoint(available().right() + 1 - 320, available().top() + 20));
    QVERIFY(panel->windowFlags().testFlag(Qt::Tool));
    QVERIFY(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(panel->testAttribute(Qt::WA_TranslucentBackground));
    // Without a stored anchor the panel is free, and only a free panel can be dragged.
    QVERIFY(panel->movable());
    QCOMPARE(panel->minimumSize(), QSize(240, 120));
    QCOMPARE(panel->maximumSize(), QSize(10000, 10000));
    QCOMPARE(rig.controller->expandedH(), 360.0);
    // The bar is laid out from the top of the clip view, at the expanded height.
    QCOMPARE(rig.controller->compact()->parentWidget(), rig.controller->clipView());
    QCOMPARE(rig.controller->compact()->geometry(), QRect(0, 0, 300, 360));
}

void PanelControllerTest::setUpSlim()
{
    Rig rig(freshFile());
    rig.settings.setValue("slim", true);
    rig.start();
    FloatingPanel *panel = rig.panel();
    QCOMPARE(panel->size(), QSize(300, 32));
    // Equal minimum and maximum heights lock the slim panel at 32, while its width can still go
    // from 240 up.
    QCOMPARE(panel->minimumSize(), QSize(240, 32));
    QCOMPARE(panel->maximumSize(), QSize(10000, 32));
    // Slim is a narrower view of the same bar: the expanded height is kept, and the bar is still
    // laid out at 360 and cut off by the clip view.
    QCOMPARE(rig.controller->expandedH(), 360.0);
    QCOMPARE(rig.controller->compact()->size(), QSize(300, 360));
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel, 30000));
    // Only the header shows.
    QCOMPARE(rig.controller->clipView()->height(), 32);
}

void PanelControllerTest::setUpRestoresTheSavedFrame()
{
    const QString file = freshFile();
    {
        // The inner scope ends the first controller and its settings before the second opens the
        // same file, as between two runs of the application.
        Rig rig(file);
        rig.start();
        rig.panel()->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.panel(), 30000));
        rig.panel()->setGeometry(200, 150, 420, 500);
        // The new frame has to have arrived from the window system before the rig goes, or there
        // would be nothing to restore.
        QTRY_COMPARE(rig.panel()->geometry(), QRect(200, 150, 420, 500));
    }
    Rig again(file);
    again.start();
    QCOMPARE(again.panel()->geometry(), QRect(200, 150, 420, 500));
    // The height to expand to comes from the restored frame, not from the default of 360.
    QCOMPARE(again.controller->expandedH(), 500.0);
    QCOMPARE(again.controller->compact()->size(), QSize(420, 500));
}

void PanelControllerTest::setUpTakesTheFormerEditionsFrame()
{
    Rig rig(freshFile());
    // Counted from the bottom of a 1920 × 1080 screen: the top edge is 1080 − (600 + 400) = 80.
    rig.settings.setValue(PanelController::frameKey(), "100 600 320 400 0 0 1920 1080 ");
    // In the stored text the first four numbers are x, y from the bottom, width and height, and
    // the last four are the screen. Only y needs turning over; x, width and height are taken as
    // they are.
    rig.start();
    QCOMPARE(rig.panel()->geometry(), QRect(100, 80, 320, 400));
    QCOMPARE(rig.controller->expandedH(), 400.0);
}

void PanelControllerTest::storedTextsReadAsBooleans()
{
    const QString file = freshFile();
    {
        QSettings write(file, QSettings::IniFormat);
        write.setValue("pinned", false);
        write.setValue("widgetEnabled", false);
        write.setValue("slim", true);
        write.setValue("anchor", "bl");
    }
    // Read back from the file, the booleans are the texts "true" and "false".
    Rig rig(file);
    rig.start();
    QVERIFY(!rig.controller->pinned());
    QVERIFY(!rig.panel()->pinned());
    QVERIFY(!rig.controller->widgetEnabled());
    QCOMPARE(rig.panel()->height(), 32);
    QCOMPARE(rig.controller->anchor(), QStringLiteral("bl"));
    // The corner is worked out with the slim height, not the expanded one: if the area ends at
    // 1080, the top is 1080 − 32 − 16 = 1032.
    QCOMPARE(rig.panel()->pos(), QPoint(available().left() + 16, available().bottom() + 1 - 32 - 16));
    // The main window is not in front here, so it is the stored "widgetEnabled" alone that keeps
    // the panel hidden.
    rig.controller->updatePanel();
    QVERIFY(!rig.panel()->isVisible());
}

void PanelControllerTest::anchorsOnThisScreen_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QPoint>("origin");
    // The expected origins take the default size of 300 × 360 and a margin of 16. On an area of
    // 1920 × 1080 at 0,0, "br" gives (1604, 704).
    const QRect a = available();
    QTest::newRow("tl") << "tl" << QPoint(a.left() + 16, a.top() + 16);
    QTest::newRow("tr") << "tr" << QPoint(a.right() + 1 - 300 - 16, a.top() + 16);
    QTest::newRow("bl") << "bl" << QPoint(a.left() + 16, a.bottom() + 1 - 360 - 16);
    QTest::newRow("br") << "br" << QPoint(a.right() + 1 - 300 - 16, a.bottom() + 1 - 360 - 16);
}

void PanelControllerTest::anchorsOnThisScreen()
{
    QFETCH(QString, anchor);
    QFETCH(QPoint, origin);
    Rig rig(freshFile());
    rig.start();
    auto *menu = new QMenu;
    QList<QAction *> items;
    for (const char *key : {"free", "tl", "tr", "bl", "br"}) {
        QAction *item = menu->addAction(key);
        item->setData(QString::fromLatin1(key));
        item->setCheckable(true);
        items << item;
    }
    // Handing over the items also sets their check marks, so "free" is checked straight away. The
    // widget and pin items may be null.
    rig.controller->setMenuItems(nullptr, nullptr, items);
    QVERIFY(items[0]->isChecked());
    rig.panel()->show();
    QVERIFY(QTest::qWaitForWindowExposed(rig.panel(), 30000));

    // One call has to store the key, move the panel, stop it being dragged and move the check
    // mark, leaving exactly one item checked.
    rig.controller->setAnchorKey(anchor);
    QTRY_COMPARE(rig.panel()->pos(), origin);
    QVERIFY(!rig.panel()->movable());
    QCOMPARE(rig.settings.value("anchor").toString(), anchor);
    for (QAction *item : items)
        QCOMPARE(item->isChecked(), item->data().toString() == anchor);

    // Back to free: the panel stays where the corner put it, and can be dragged again.
    rig.controller->setAnchorKey("free");
    QVERIFY(rig.panel()->movable());
    QCOMPARE(rig.panel()->pos(), origin);
    rig.panel()->move(origin + QPoint(-40, 30));
    QTRY_COMPARE(rig.panel()->pos(), origin + QPoint(-40, 30));
    // With "free" there is no corner to go to, so applying the anchor must leave a dragged panel
    // alone.
    rig.controller->applyAnchor();
    QCOMPARE(rig.panel()->pos(), origin + QPoint(-40, 30));
    delete menu;
}

void PanelControllerTest::screenChangesReapplyTheAnchor()
{
    Rig rig(freshFile());
    rig.settings.setValue("anchor", "br");
    rig.start();
    FloatingPanel *panel = rig.panel();
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel, 30000));
    const QPoint corner = panel->pos();
    QCOMPARE(corner, QPoint(available().right() + 1 - 300 - 16, available().bottom() + 1 - 360 - 16));
    // Something moved it away; a change of the screen's usable area puts it back.
    panel->move(100, 100);
    QTRY_COMPARE(panel->pos(), QPoint(100, 100));
    QScreen *screen = QGuiApplication::primaryScreen();
    // The screen's own signal is emitted by hand, which stands for a dock appearing or a
    // resolution change. The panel is back before the emit returns, so the position is compared
    // without retrying.
    Q_EMIT screen->availableGeometryChanged(screen->availableGeometry());
    QCOMPARE(panel->pos(), corner);
    panel->move(100, 100);
    QTRY_COMPARE(panel->pos(), QPoint(100, 100));
    // The other signal is tried from a new wrong position, so that each is shown to work by
    // itself.
    Q_EMIT screen->geometryChanged(screen->geometry());
    QCOMPARE(panel->pos(), corner);
}

void PanelControllerTest::slimToggleKeepsAnEdge_data()
{
    QTest::addColumn<QString>("anchor");
    // Which edge holds still follows from the anchor: a panel in a bottom corner folds downwards,
    // the others, "free" included, fold upwards.
    QTest::addColumn<bool>("bottomStays");
    QTest::newRow("free") << "free" << false;
    QTest::newRow("tl") << "tl" << false;
    QTest::newRow("tr") << "tr" << false;
    QTest::newRow("bl") << "bl" << true;
    QTest::newRow("br") << "br" << true;
}

void PanelControllerTest::slimToggleKeepsAnEdge()
{
    QFETCH(QString, anchor);
    QFETCH(bool, bottomStays);
    Rig rig(freshFile());
    rig.start();
    rig.controller->setAnchorKey(anchor);
    FloatingPanel *panel = rig.panel();
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel, 30000));
    const QRect before = panel->geometry();
    // Counts the ends of the animation. Each wait() below needs a new emission, so the second is
    // not satisfied by the first toggle's signal.
    QSignalSpy finished(rig.controller.get(), &PanelController::resizeFinished);

    // The bar's own button: it writes "slim" and asks for the size.
    QTest::mouseClick(rig.controller->compact()->modeButton(), Qt::LeftButton);
    QVERIFY(rig.controller->animating());
    // While the animation runs the limits span both modes. With the expanded minimum of 120 or the
    // slim maximum of 32, the heights between 360 and 32 would be clamped. The final limits are
    // set once it has finished.
    QCOMPARE(panel->minimumSize(), QSize(240, 32));
    QCOMPARE(panel->maximumSize(), QSize(10000, 10000));
    QVERIFY(finished.wait(5000));
    QVERIFY(!rig.controller->animating());
    QTRY_COMPARE(panel->height(), 32);
    QCOMPARE(panel->width(), before.width());
    // For a bottom corner the top edge moves down by 360 − 32 = 328, and the bottom edge must end
    // where it began.
    if (bottomStays)
        QCOMPARE(panel->geometry().bottom(), before.bottom());
    else
        QCOMPARE(panel->y(), before.y());
    QCOMPARE(panel->maximumSize(), QSize(10000, 32));
    // The animation's steps did not overwrite the expanded height.
    QCOMPARE(rig.controller->expandedH(), 360.0);
    // The bar keeps its full layout height behind the clip view, so nothing in it is squeezed when
    // the panel folds.
    QCOMPARE(rig.controller->compact()->height(), 360);

    QTest::mouseClick(rig.controller->compact()->modeButton(), Qt::LeftButton);
    QVERIFY(finished.wait(5000));
    // There and back must give the very same frame, position included, or the panel would creep
    // with every toggle.
    QTRY_COMPARE(panel->geometry(), before);
    QCOMPARE(panel->minimumSize(), QSize(240, 120));
    QCOMPARE(rig.controller->animation()->duration(), 260);
    QCOMPARE(rig.controller->animation()->easingCurve().type(), QEasingCurve::BezierSpline);
}

void PanelControllerTest::resizesRememberTheExpandedHeight()
{
    Rig rig(freshFile());
    rig.start();
    FloatingPanel *panel = rig.panel();
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel, 30000));
    // Resizing the window itself is enough: the controller follows the panel's size, takes the
    // height as the new expanded one and lays the bar out again.
    panel->resize(340, 480);
    QTRY_COMPARE(rig.controller->expandedH(), 480.0);
    QCOMPARE(rig.controller->compact()->size(), QSize(340, 480));

    // Slim and back: the remembered height comes back.
    QSignalSpy finished(rig.controller.get(), &PanelController::resizeFinished);
    // The same switch as the bar's button, called directly.
    rig.controller->compact()->toggleMode();
    QVERIFY(finished.wait(5000));
    QTRY_COMPARE(panel->height(), 32);
    // Width changes in slim mode leave the expanded height alone.
    panel->resize(300, 32);
    // The bar takes the new width at once but keeps 480 as its height; were the 32 remembered,
    // expanding again would have nothing to expand to.
    QTRY_COMPARE(panel->width(), 300);
    QCOMPARE(rig.controller->expandedH(), 480.0);
    QCOMPARE(rig.controller->compact()->size(), QSize(300, 480));
    rig.controller->compact()->toggleMode();
    QVERIFY(finished.wait(5000));
    QTRY_COMPARE(panel->size(), QSize(300, 480));
}

void PanelControllerTest::handlesResizeThePanel_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::newRow("free: left where it is") << "free";
    QTest::newRow("br: snaps back to its corner") << "br";
}

void PanelControllerTest::handlesResizeThePanel()
{
    QFETCH(QString, anchor);
    Rig rig(freshFile());
    rig.start();
    rig.controller->setAnchorKey(anchor);
    FloatingPanel *panel = rig.panel();
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel, 30000));
    const QRect start = panel->geometry();
    // A drag is played as two apply() calls, the starting point and the point reached, closed by
    // end().
    ResizeHandles *handles = rig.controller->compact()->resizeHandles();

    // The right edge dragged 500 to the left stops at 240.
    handles->apply(ResizeHandles::Edge::Right, QPoint(900, 300));
    // 300 − 500 would be −200, so the minimum width of 240 decides.
    handles->apply(ResizeHandles::Edge::Right, QPoint(400, 300));
    handles->end();
    QTRY_COMPARE(panel->width(), 240);
    // The bottom edge dragged up past the top stops at 120, and that is the new expanded height.
    handles->apply(ResizeHandles::Edge::Bottom, QPoint(400, 900));
    // 360 − 800 would be −440, so the height stops at the expanded minimum of 120.
    handles->apply(ResizeHandles::Edge::Bottom, QPoint(400, 100));
    handles->end();
    QTRY_COMPARE(panel->height(), 120);
    QCOMPARE(rig.controller->expandedH(), 120.0);
    if (anchor == QLatin1String("free")) {
        // Right edge: left side stays; bottom edge: top stays.
        QCOMPARE(panel->pos(), start.topLeft());
    } else {
        const QRect a = available();
        // Once the drag has ended the corner is worked out again with the new size. On an area of
        // 1920 × 1080 at 0,0 the origin becomes (1664, 944).
        QCOMPARE(panel->pos(), QPoint(a.right() + 1 - 240 - 16, a.bottom() + 1 - 120 - 16));
    }
}

void PanelControllerTest::showAndHideRules_data()
{
    QTest::addColumn<bool>("widget");
    QTest::addColumn<bool>("mainInFront");
    QTest::addColumn<bool>("shown");
    // The four combinations come down to one rule: the panel shows when the widget is on and the
    // main window is not in front.
    QTest::newRow("widget on, main window in front") << true << true << false;
    QTest::newRow("widget on, main window not in front") << true << false << true;
    QTest::newRow("widget off, main window not in front") << false << false << false;
    QTest::newRow("widget off, main window in front") << false << true << false;
}

void PanelControllerTest::showAndHideRules()
{
    QFETCH(bool, widget);
    QFETCH(bool, mainInFront);
    QFETCH(bool, shown);
    Rig rig(freshFile());
    rig.settings.setValue("widgetEnabled", widget);
    rig.start();
    // Set after start(), since the controller asks the hook again when updatePanel() runs.
    rig.mainInFront = mainInFront;
    rig.controller->updatePanel();
    QCOMPARE(rig.panel()->isVisible(), shown);
    // Shown without taking the focus from whatever has it.
    if (shown) {
        // Only once the window is on screen could it have taken the focus, so the check waits for
        // that.
        QVERIFY(QTest::qWaitForWindowExposed(rig.panel(), 30000));
        QVERIFY(QApplication::activeWindow() != rig.panel());
    }
}

void PanelControllerTest::pinnedSetsTheLevel()
{
    Rig rig(freshFile());
    rig.start();
    QAction pinItem("pin");
    pinItem.setCheckable(true);
    rig.controller->setMenuItems(nullptr, &pinItem, {});
    QVERIFY(pinItem.isChecked());
    // The panel has to be shown first: windowHandle() is null until the native window exists.
    rig.controller->updatePanel();
    QVERIFY(QTest::qWaitForWindowExposed(rig.panel(), 30000));

    rig.controller->togglePinned();
    QVERIFY(!rig.controller->pinned());
    // The level is checked both on the widget and on its native window, because the two keep their
    // own flags and have to agree. QWidget::setWindowFlags() hides a visible widget, which is why
    // the panel's visibility is checked too.
    QVERIFY(!rig.panel()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!rig.panel()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!pinItem.isChecked());
    QCOMPARE(rig.settings.value("pinned").toBool(), false);
    // Changing the level does not take the panel off the screen.
    QVERIFY(rig.panel()->isVisible());

    // The bar's menu reads the same setting.
    std::unique_ptr<QMenu> menu(rig.controller->compact()->contextMenu());
    for (QAction *a : menu->actions())
        if (a->text() == QLatin1String("Sempre in primo piano"))
            QVERIFY(!a->isChecked());

    rig.controller->togglePinned();
    QVERIFY(rig.panel()->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(pinItem.isChecked());
    QCOMPARE(rig.settings.value("pinned").toBool(), true);
}

void PanelControllerTest::widgetSwitchAndButton()
{
    Rig rig(freshFile());
    rig.start();
    QMainWindow main;
    rig.controller->addWidgetButton(&main);
    QAction widgetItem("Widget attivo");
    widgetItem.setCheckable(true);
    rig.controller->setMenuItems(&widgetItem, nullptr, {});
    QToolButton *button = rig.controller->widgetButton();
    QVERIFY(button);
    // The holder is larger than the button: 28 − 24 leaves 2 pixels above and below, and 112 − 106
    // leaves 6 at the right.
    QCOMPARE(button->parentWidget()->size(), QSize(112, 28));
    QCOMPARE(button->geometry(), QRect(0, 2, 106, 24));

    // What the button shows in one state; the texts are compared word for word.
    struct Look {
        bool checked;
        QString text;
        QString tip;
    };
    const Look on{true, QStringLiteral("Widget: sì"),
                  QStringLiteral("Widget attivo: compare quando passi a un'altra app o riduci/chiudi la finestra. Clic "
                                 "per spegnerlo")};
    const Look off{false, QStringLiteral("Widget: no"),
                   QStringLiteral("Widget spento: non compare quando lasci l'app. Clic per accenderlo")};
    // The button, the menu item, the stored setting and the panel must agree after each change. A
    // failing QCOMPARE returns from this lambda only, so the later steps still run, but the case
    // is marked as failed.
    auto check = [&](const Look &look) {
        QCOMPARE(button->isChecked(), look.checked);
        QCOMPARE(button->text(), look.text);
        QCOMPARE(button->accessibleName(), look.text);
        QCOMPARE(button->toolTip(), look.tip);
        QCOMPARE(widgetItem.isChecked(), look.checked);
        QCOMPARE(rig.controller->widgetEnabled(), look.checked);
        QCOMPARE(rig.settings.value("widgetEnabled").toBool(), look.checked);
        // The panel's visibility equals the switch because `mainInFront` stays false here: the
        // window shown below is not connected to the hook.
        QCOMPARE(rig.panel()->isVisible(), look.checked);
    };
    rig.controller->updatePanel();
    QCOMPARE(button->text(), on.text);

    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main, 30000));
    // The switch is thrown by click, by toggleWidget() and by setWidget(), and each way has to
    // leave the same state behind.
    QTest::mouseClick(button, Qt::LeftButton);
    check(off);
    QTest::mouseClick(button, Qt::LeftButton);
    check(on);
    rig.controller->toggleWidget();
    check(off);
    rig.controller->setWidget(true);
    check(on);
}

void PanelControllerTest::closeButtonTurnsTheWidgetOff()
{
    Rig rig(freshFile());
    rig.start();
    rig.controller->updatePanel();
    QVERIFY(rig.panel()->isVisible());
    QTest::mouseClick(rig.controller->compact()->closeButton(), Qt::LeftButton);
    QVERIFY(!rig.controller->widgetEnabled());
    QVERIFY(!rig.panel()->isVisible());
    QCOMPARE(rig.settings.value("widgetEnabled").toBool(), false);
    // And stays off whatever the main window does.
    rig.mainInFront = false;
    // Everything else is in favour of showing the panel, so only the switched-off widget holds it
    // back.
    rig.controller->updatePanel();
    QVERIFY(!rig.panel()->isVisible());
    // The open button shows the main window.
    QTest::mouseClick(rig.controller->compact()->openButton(), Qt::LeftButton);
    // The hook counts its calls, so 1 means a single click asked for the main window exactly once.
    QCOMPARE(rig.shown, 1);
}

QTEST_MAIN(PanelControllerTest)
#include "tst_panelcontroller.moc"
