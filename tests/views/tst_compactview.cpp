/*
 * Drives a real CompactView and Model against a local test HTTP server and checks what the user
 * would see and trigger: rows, counters, limits, menus, dragging, resizing and tooltips. A test
 * usually sets the server's answer, builds settings, model and view, shows the view and calls
 * pollOnce(), after which the widgets hold the answer's data. The server is shared by all tests
 * and reset by init() before each one, while settings come from a new file each time. Models find
 * the server through VARNEL_BASE, so initTestCase() has to set it before the first Model is built.
 */
#include "TestMenus.h"
#include "TestHttpServer.h"
#include "ViewTestUtil.h"
#include "model/Model.h"
#include "platform/fake/FakeUrlOpener.h"
#include "views/CompactView.h"
#include "views/Levels.h"
#include "views/LimitsView.h"
#include "views/ResizeHandles.h"
#include "views/RowView.h"
#include "views/ViewStyle.h"

#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QApplication>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

namespace {

// Builds chats in four groups for a state answer. Both confirm and write chats get the state
// needs_you and differ only in ask.kind; the other two groups pass an empty ask and carry no ask
// object at all.
QList<QJsonObject> manyChats(int confirm, int write, int working, int done)
{
    QList<QJsonObject> out;
    auto add = [&out](int n, const QString &state, const QString &ask) {
        for (int i = 0; i < n; ++i) {
            QJsonObject c = chat(QStringLiteral("%1-%2").arg(state, ask).arg(i), state);
            if (!ask.isEmpty())
                c.insert("ask", QJsonObject{{"kind", ask}});
            out << c;
        }
    };
    // Finished chats go in first and waiting ones last, so a list with the waiting chats on top
    // cannot come from the answer's own order.
    add(done, "done", "");
    add(working, "working", "");
    add(write, "needs_you", "write");
    add(confirm, "needs_you", "confirm");
    return out;
}

// Names the widgets that paint while it watches them.
class PaintCounter : public QObject {
public:
    QStringList names;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            names << QString::fromLatin1(watched->metaObject()->className());
        // Returning false lets the event go on to the widget, so watching does not stop the
        // painting.
        return false;
    }
};

// What Qt shows for `text` in a label or tooltip of this format: the characters a reader sees
// (an image stands as U+FFFC).
QString shownText(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    // AutoText is decided by Qt::mightBeRichText(), as Qt's own labels do it. Text taken as plain
    // comes back unchanged; anything else goes through a document, where tags vanish: "<b>X</b>"
    // comes back as "X".
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// The tooltip the widget shows when the pointer rests on it.
QString shownToolTip(QWidget *widget)
{
    const QPoint at(2, 2);
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    // sendEvent() delivers the event before it returns, so the tooltip text can be read on the
    // next line without waiting for the hover delay.
    QApplication::sendEvent(widget, &help);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return shownText(text);
}

// Pixels of a strong red, as markup with "color:red" would draw.
int redPixels(QWidget *widget)
{
    // grab() renders the widget with its children into a pixmap, so the count does not depend on
    // other windows lying over it.
    const QImage image = widget->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 1 or 0. Pure red (255, 0, 0) counts, while an orange such as
            // (230, 120, 40) does not, because its green is 90 or more.
            red += c.red() > 180 && c.green() < 90 && c.blue() < 90;
        }
    return red;
}

// Full labels as the service sends them. The slim summary shortens them to "5h" and "Sett", which
// contents() checks.
const QString k5h = QStringLiteral("Current 5-hour session");
const QString kWeek = QStringLiteral("Weekly (all models)");

} // namespace

class CompactViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void contents_data();
    void contents();
    void modeToggleWritesTheSettingAndAsksForTheSize();
    void headerDragMovesOnlyAFreePanel_data();
    void headerDragMovesOnlyAFreePanel();
    void headerDragThroughTheMouse();
    void contextMenu_data();
    void contextMenu();
    void rowsAreRefilledInPlace();
    void pollsThatChangeNothingRepaintNothing();
    void refreshSpinsWhileBusy();
    void shortBarKeepsTheLimitsWhole_data();
    void shortBarKeepsTheLimitsWhole();
    void scrollBarClearOfTheResizeEdge();
    void outsideTextStaysText();

private:
    std::unique_ptr<QSettings> freshSettings();
    // Lives as long as the test object, so the address put in the environment stays valid for
    // every Model.
    TestHttpServer m_server;
    QTemporaryDir m_dir;
    int m_settingsCount = 0;
};

// Runs once before all tests. Without the variable the models would not poll m_server, and the
// answers set by the tests would never reach the views.
void CompactViewTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("VARNEL_BASE", m_server.base().toUtf8());
}

// Runs before every test function and every data row. It clears the recorded requests, since some
// tests look at the first one or count them, and drops a handler set by an earlier test such as
// refreshSpinsWhileBusy().
void CompactViewTest::init()
{
    m_server.requests.clear();
    m_server.setHandler({});
    m_server.respondWith(stateAnswer({}));
}

// Each call names a new file, s1.ini, then s2.ini and so on, so a mode or anchor written by one
// test cannot show up in the next. The caller owns the object and must keep it longer than the
// view, which is given a reference to it.
std::unique_ptr<QSettings> CompactViewTest::freshSettings()
{
    return std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s%1.ini").arg(++m_settingsCount)),
                                       QSettings::IniFormat);
}

void CompactViewTest::contents_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("slim");
    QTest::addColumn<QString>("empty"); // text of the empty list, or "" when rows are shown
    QTest::addColumn<bool>("offline");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("needs"); // -1: the needs counter is not shown
    QTest::addColumn<int>("working");
    QTest::addColumn<int>("limitRows"); // 0: no limit section
    QTest::addColumn<QStringList>("summary");

    QTest::newRow("no chats, online") << stateAnswer({}) << 200 << false << "Nessuna chat attiva" << false << 0 << -1
                                      << 0 << 0 << QStringList{};
    // The body is not JSON and the status is 503. The view must then show both the offline label
    // and a different text for the empty list.
    QTest::newRow("no chats, unreachable") << QByteArray("down") << 503 << false << "Servizio non raggiungibile"
                                           << true << 0 << -1 << 0 << 0 << QStringList{};
    // The waiting counter is 4 + 3 = 7 and the working counter 7. Only 14 of the 20 chats get a
    // row, so the six finished ones have no place left.
    QTest::newRow("20 chats: 14 rows, every chat counted")
        << stateAnswer(manyChats(4, 3, 7, 6), {window(k5h, 42), window(kWeek, 12)}) << 200 << false << "" << false
        << 14 << 7 << 7 << 2 << QStringList{};
    QTest::newRow("no limits, slim: no summary, no section")
        << stateAnswer(manyChats(0, 1, 2, 0)) << 200 << true << "" << false << 3 << 1 << 2 << 0 << QStringList{};
    QTest::newRow("slim summary")
        << stateAnswer(manyChats(0, 0, 1, 0), {window(k5h, 42), window(kWeek, 91)}) << 200 << true << "" << false << 1
        << -1 << 1 << 2 << QStringList{"5h 42%", "Sett 91%"};
    // The weekly window comes first in the answer and must stay first. 39.6 has to read as 40%,
    // which tells rounding from cutting off the fraction.
    QTest::newRow("slim summary follows the service's order")
        << stateAnswer({}, {window(kWeek, 70), window(k5h, 39.6)}) << 200 << true << "Nessuna chat attiva" << false << 0
        << -1 << 0 << 2 << QStringList{"Sett 70%", "5h 40%"};
}

// Runs one poll per data row and compares the whole view with the expected columns. The slim
// setting is written before the view is built, so this covers the mode read at start;
// modeToggleWritesTheSettingAndAsksForTheSize() covers the change at run time.
void CompactViewTest::contents()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, status);
    QFETCH(bool, slim);
    QFETCH(QString, empty);
    QFETCH(bool, offline);
    QFETCH(int, rows);
    QFETCH(int, needs);
    QFETCH(int, working);
    QFETCH(int, limitRows);
    QFETCH(QStringList, summary);

    m_server.respondWith(answer, status);
    auto settings = freshSettings();
    settings->setValue("slim", slim);
    Model model;
    FakeUrlOpener opener;
    CompactView view(model, *settings, &opener, {}, true);
    view.resize(300, 360);
    // A child widget reports isVisible() as true only when its window is shown too, so the
    // visibility checks below depend on this call.
    view.show();
    // This must hold for the 503 row as well: the model has to emit polled after a failed request,
    // not just after a good one.
    QVERIFY(pollOnce(model));

    QCOMPARE(view.emptyLabel()->isVisible(), !empty.isEmpty());
    if (!empty.isEmpty())
        QCOMPARE(view.emptyLabel()->text(), empty);
    QCOMPARE(view.offlineLabel()->isVisible(), offline);
    QCOMPARE(view.offlineLabel()->text(), QStringLiteral("offline"));
    QCOMPARE(view.rowViews().size(), rows);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(view.rowViews()[i]->row().id, model.rows()[i].id);
    // The two counters differ at zero: the waiting badge disappears, while the working badge stays
    // and shows 0.
    QCOMPARE(view.needsBadge()->isVisible(), needs >= 0);
    if (needs >= 0)
        QCOMPARE(view.needsBadge()->count(), needs);
    QVERIFY(view.workingBadge()->isVisible());
    QCOMPARE(view.workingBadge()->countLabel()->text(), QString::number(working));
    QCOMPARE(view.limitsView()->isVisible(), limitRows > 0);
    QCOMPARE(view.limitsView()->rows().size(), limitRows);

    // Only visible labels are collected, because the full mode must show no summary even when the
    // answer has limits, as in the row with 20 chats.
    QStringList shown;
    for (QLabel *label : view.limitSummary())
        if (label->isVisible())
            shown << label->text();
    QCOMPARE(shown, summary);
    // Label i must match limit i of the model, so the colour check also fails when labels and
    // limits are in a different order.
    for (int i = 0; i < view.limitSummary().size(); ++i)
        QCOMPARE(view.limitSummary()[i]->palette().color(QPalette::WindowText),
                 resolved(levelColor(model.limits()[i].pct), true));

    // The mode button and its tooltip follow the mode.
    QCOMPARE(view.modeButton()->toolTip(), slim ? QStringLiteral("Espandi") : QStringLiteral("Riduci a barra"));
    QCOMPARE(view.openButton()->toolTip(), QStringLiteral("Apri Varnel"));
    QCOMPARE(view.closeButton()->toolTip(),
             QStringLiteral("Chiudi il widget (lo riattivi dal bottone Widget nell'app)"));
    // Buttons that take focus on a click would pull the keyboard focus to themselves; NoFocus
    // rules that out.
    for (QToolButton *b : {view.modeButton(), view.openButton(), view.closeButton()})
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    // In slim mode only the side edges resize.
    QCOMPARE(view.resizeHandles()->handle(ResizeHandles::Edge::Bottom)->isVisible(), !slim);
    QCOMPARE(view.resizeHandles()->handle(ResizeHandles::Edge::Corner)->isVisible(), !slim);
    QVERIFY(view.resizeHandles()->handle(ResizeHandles::Edge::Left)->isVisible());
}

// Toggles the mode twice, once by the button and once by the menu. Each time the setting, the
// tooltip and the applySize action must agree: the action receives the new mode, so the calls
// record true and then false.
void CompactViewTest::modeToggleWritesTheSettingAndAsksForTheSize()
{
    auto settings = freshSettings();
    Model model;
    QList<bool> asked;
    CompactView::Actions actions;
    actions.applySize = [&asked](bool slim) { asked << slim; };
    CompactView view(model, *settings, nullptr, actions, false);
    view.show();
    QTest::mouseClick(view.modeButton(), Qt::LeftButton);
    QCOMPARE(settings->value("slim").toBool(), true);
    QCOMPARE(view.modeButton()->toolTip(), QStringLiteral("Espandi"));
    // The menu item does the same.
    std::unique_ptr<QMenu> menu(view.contextMenu());
    // The item names the mode it leads to, not the current one: in slim mode it offers to expand.
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Espandi"));
    menu->actions().first()->trigger();
    QCOMPARE(asked, (QList<bool>{true, false}));
    QCOMPARE(settings->value("slim").toBool(), false);
    QCOMPARE(view.modeButton()->toolTip(), QStringLiteral("Riduci a barra"));
}

void CompactViewTest::headerDragMovesOnlyAFreePanel_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<bool>("moves");
    QTest::newRow("free") << "free" << true;
    QTest::newRow("top right") << "tr" << false;
    QTest::newRow("bottom left") << "bl" << false;
}

// Calls the drag steps directly with made-up positions, so the arithmetic is tested without real
// mouse events. The anchor comes from the currentAnchor action, and any value here other than
// "free" must leave the panel where it is.
void CompactViewTest::headerDragMovesOnlyAFreePanel()
{
    QFETCH(QString, anchor);
    QFETCH(bool, moves);
    auto settings = freshSettings();
    Model model;
    CompactView::Actions actions;
    actions.currentAnchor = [anchor] { return anchor; };
    CompactView view(model, *settings, nullptr, actions, true);
    view.setGeometry(200, 150, 300, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    // Read only after the window is exposed, because a window system may place it somewhere other
    // than asked.
    const QPoint start = view.pos();

    // Steps of one drag: the panel follows the mouse from where the drag began.
    view.dragHeader(QPoint(500, 500));
    view.dragHeader(QPoint(530, 480));
    view.dragHeader(QPoint(560, 520));
    view.endHeaderDrag();
    // The first step only sets the origin (500, 500). The last one is at (560, 520), so the panel
    // ends 60 to the right and 20 down, with the middle step adding nothing of its own.
    QCOMPARE(view.pos(), moves ? start + QPoint(60, 20) : start);

    // A new drag starts afresh from the panel's new place.
    const QPoint second = view.pos();
    view.dragHeader(QPoint(10, 10));
    view.dragHeader(QPoint(5, 12));
    view.endHeaderDrag();
    // From (10, 10) to (5, 12) is (-5, 2). An origin left over from the first drag would give a
    // far larger jump.
    QCOMPARE(view.pos(), moves ? second + QPoint(-5, 2) : start);
}

void CompactViewTest::headerDragThroughTheMouse()
{
    auto settings = freshSettings();
    Model model;
    CompactView view(model, *settings, nullptr, {}, true);
    view.setGeometry(300, 200, 300, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    const QPoint start = view.pos();
    QWidget *header = view.header();
    QTest::mousePress(header, Qt::LeftButton, {}, QPoint(120, 16));
    // Under the 2-point start distance nothing moves.
    QTest::mouseMove(header, QPoint(121, 16));
    QCOMPARE(view.pos(), start);
    // Now 1 + 1 = 2 points from the press, so the drag starts here, at (121, 17). The next move to
    // (151, 36) is measured from this point, giving (30, 19); measured from the press at (120, 16)
    // it would be (31, 20).
    QTest::mouseMove(header, QPoint(121, 17));
    QTest::mouseMove(header, QPoint(151, 36));
    QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(151, 36));
    QTRY_COMPARE(view.pos(), start + QPoint(30, 19));
}

void CompactViewTest::contextMenu_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<bool>("pinned");
    QTest::newRow("free, pinned") << "free" << true;
    QTest::newRow("bottom right, not pinned") << "br" << false;
}

// Checks the menu's texts and check marks against the stored settings, then triggers the items and
// compares the recorded actions. The lambdas capture by reference, so calls has to be declared
// before the view and outlive it.
void CompactViewTest::contextMenu()
{
    QFETCH(QString, anchor);
    QFETCH(bool, pinned);
    auto settings = freshSettings();
    settings->setValue("anchor", anchor);
    settings->setValue("pinned", pinned);
    Model model;
    QStringList calls;
    CompactView::Actions actions;
    actions.openMain = [&] { calls << "openMain"; };
    actions.onClose = [&] { calls << "close"; };
    actions.showSettings = [&] { calls << "settings"; };
    actions.togglePinned = [&] { calls << "pin"; };
    actions.setAnchorKey = [&](const QString &key) { calls << "anchor " + key; };
    CompactView view(model, *settings, nullptr, actions, true);
    // The caller owns the menu. It is declared after the view and therefore destroyed before it.
    std::unique_ptr<QMenu> menu(view.contextMenu());
    QCOMPARE(menuTexts(menu.get()),
             (QStringList{"Riduci a barra", "Apri Varnel", "Aggiorna i limiti", "-", "Ancora widget",
                          "Sempre in primo piano", "Impostazioni…", "-", "Chiudi il widget"}));
    QMenu *anchors = findAction(menu.get(), "Ancora widget")->menu();
    QVERIFY(anchors);
    QCOMPARE(menuTexts(anchors), (QStringList{"Libero (trascinabile)", "In alto a sinistra", "In alto a destra",
                                              "In basso a sinistra", "In basso a destra"}));
    // Each anchor item carries its key as data, and only the item with the stored key may be
    // checked.
    for (QAction *a : anchors->actions())
        QCOMPARE(a->isChecked(), a->data().toString() == anchor);
    QCOMPARE(findAction(menu.get(), "Sempre in primo piano")->isChecked(), pinned);
    QVERIFY(findAction(menu.get(), "Chiudi il widget")->property("destructive").toBool());

    findAction(menu.get(), "Apri Varnel")->trigger();
    // Index 2 is "In alto a destra", whose key is "tr"; hence "anchor tr" in the expected calls.
    anchors->actions()[2]->trigger();
    findAction(menu.get(), "Sempre in primo piano")->trigger();
    findAction(menu.get(), "Impostazioni…")->trigger();
    findAction(menu.get(), "Chiudi il widget")->trigger();
    QCOMPARE(calls, (QStringList{"openMain", "anchor tr", "pin", "settings", "close"}));

    // "Aggiorna i limiti" asks the service.
    findAction(menu.get(), "Aggiorna i limiti")->trigger();
    // This test never polls, so the first recorded request has to be the refresh. The request
    // travels through the event loop, which is why the check waits.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server.requests.isEmpty(), 10000);
    QCOMPARE(m_server.requests.first().path, QByteArray("/api/limits/refresh"));
}

// Compares row view pointers across three polls. A chat that stays in the list must keep its
// widget even when its position or state changes; building the rows anew would pass a check of ids
// but fail this one.
void CompactViewTest::rowsAreRefilledInPlace()
{
    auto settings = freshSettings();
    m_server.respondWith(stateAnswer({chat("a", "working", "A"), chat("b", "done", "B")}));
    Model model;
    CompactView view(model, *settings, nullptr, {}, true);
    view.show();
    QVERIFY(pollOnce(model));
    const QList<RowView *> first = view.rowViews();
    QCOMPARE(first.size(), 2);

    // "b" now waits for the user: it moves up, and both keep their views.
    QJsonObject b = chat("b", "needs_you", "B");
    b.insert("ask", QJsonObject{{"kind", "write"}});
    m_server.respondWith(stateAnswer({chat("a", "working", "A"), b, chat("c", "done", "C")}));
    QVERIFY(pollOnce(model));
    const QList<RowView *> second = view.rowViews();
    QCOMPARE(second.size(), 3);
    // Chat "b" was second and is now first, with the same widget, while "a" moved down with its
    // own.
    QCOMPARE(second[0], first[1]);
    QCOMPARE(second[1], first[0]);
    QCOMPARE(second[0]->row().state, QStringLiteral("needs_you"));
    QCOMPARE(second[2]->row().id, QStringLiteral("c"));

    // Gone chats drop their views.
    m_server.respondWith(stateAnswer({chat("c", "done", "C")}));
    QVERIFY(pollOnce(model));
    QCOMPARE(view.rowViews(), (QList<RowView *>{second[2]}));
}

void CompactViewTest::pollsThatChangeNothingRepaintNothing()
{
    // The bar sits on screen all day while the model polls every 2 s; the same answer again must
    // not wake anything to paint.
    auto settings = freshSettings();
    // Computed once, so that every poll brings exactly the same bytes. The weekly reset lies 7200
    // + 86400 seconds ahead, about 26 hours.
    const double inTwoHours = double(QDateTime::currentSecsSinceEpoch()) + 7200;
    m_server.respondWith(stateAnswer({chat("a", "working", "A"), chat("b", "done", "B")},
                                     {window(k5h, 42, inTwoHours), window(kWeek, 12, inTwoHours + 86400)}));
    Model model;
    CompactView view(model, *settings, nullptr, {}, true);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(pollOnce(model));
    // These polls and the short wait let the first fill and its pending paints finish before the
    // watching starts; otherwise they would be counted too.
    QVERIFY(pollOnce(model));
    QTest::qWait(50);

    PaintCounter painted;
    // findChildren() does not include the view itself, so the view gets the filter separately
    // below.
    for (QWidget *w : view.findChildren<QWidget *>())
        w->installEventFilter(&painted);
    view.installEventFilter(&painted);
    QVERIFY(pollOnce(model));
    QVERIFY(pollOnce(model));
    QTest::qWait(50);
    // Comparing the list instead of its size makes a failure name the widget classes that painted.
    QCOMPARE(painted.names, QStringList{});
}

void CompactViewTest::refreshSpinsWhileBusy()
{
    auto settings = freshSettings();
    m_server.setHandler([](const TestHttpServer::Request &request) {
        TestHttpServer::Response response;
        response.body = stateAnswer({}, {window(k5h, 10)});
        // Only the refresh is delayed, so the busy state lasts long enough to be seen while
        // ordinary polls stay quick.
        if (request.path == "/api/limits/refresh")
            response.delayMs = 1500;
        return response;
    });
    Model model;
    CompactView view(model, *settings, nullptr, {}, true);
    view.show();
    QVERIFY(pollOnce(model));
    RefreshButton *button = view.limitsView()->refreshButton();
    QCOMPARE(button->toolTip(), QStringLiteral("Rileggi i limiti adesso"));
    QVERIFY(button->isEnabled());
    QVERIFY(!button->spinning());

    QTest::mouseClick(button, Qt::LeftButton);
    // Checked right after the click, well before the 1500 ms answer can arrive: the model turns
    // busy when the request starts, and the button follows it.
    QVERIFY(model.limBusy());
    QVERIFY(!button->isEnabled());
    QVERIFY(button->spinning());
    // A second click while it runs does nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!model.limBusy(), 20000);
    QVERIFY(button->isEnabled());
    QVERIFY(!button->spinning());
    // Polls are recorded as well, so only requests with the refresh path are counted.
    int refreshes = 0;
    for (const TestHttpServer::Request &r : m_server.requests)
        refreshes += r.path == "/api/limits/refresh";
    QCOMPARE(refreshes, 1);
}

void CompactViewTest::shortBarKeepsTheLimitsWhole_data()
{
    QTest::addColumn<int>("height");
    QTest::newRow("minimum 120") << 120;
    QTest::newRow("150") << 150;
    QTest::newRow("189") << 189;
    QTest::newRow("360") << 360;
}

// At each height the limits must keep their full size while the chat list shrinks. Eight chats and
// two limit windows compete for the space, and the lowest height leaves the least for the list.
void CompactViewTest::shortBarKeepsTheLimitsWhole()
{
    QFETCH(int, height);
    m_server.respondWith(stateAnswer(manyChats(1, 1, 4, 2), {window(k5h, 42, 1e10), window(kWeek, 91, 1e10)}));
    auto settings = freshSettings();
    Model model;
    FakeUrlOpener opener;
    // As in the panel: the bar inside a window of the panel's size, which it cannot stretch.
    QWidget panel;
    panel.resize(300, height);
    // The view is a child of the panel because a top-level widget can be held larger by its
    // layout's minimum size. Being declared after the panel, it is destroyed first; the other way
    // round, the panel would delete an object on the stack.
    CompactView view(model, *settings, &opener, {}, true, &panel);
    view.setGeometry(0, 0, 300, height);
    panel.show();
    QVERIFY(pollOnce(model));
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCoreApplication::processEvents();
    // setGeometry() does not go below a widget's own minimum size, so this fails if the view asks
    // for more than the panel has.
    QCOMPARE(view.height(), height);

    // The limits keep the height they ask for and sit wholly inside the bar; the list gives way.
    LimitsView *limits = view.limitsView();
    QCOMPARE(limits->rows().size(), 2);
    QCOMPARE(limits->height(), limits->sizeHint().height());
    // QRect::bottom() is the last row inside the rectangle, top + height - 1. In a bar 120 high
    // the limits may therefore end at 119 at most.
    QVERIFY2(limits->geometry().bottom() < view.height(),
             qPrintable(QStringLiteral("limits end at %1 in a bar %2 high").arg(limits->geometry().bottom()).arg(height)));
    // Title, then each limit row under the one before, each at its full height.
    int below = limits->mapTo(&view, limits->titleLabel()->geometry().bottomLeft()).y();
    QVERIFY(limits->titleLabel()->height() >= limits->titleLabel()->sizeHint().height());
    for (LimitRowView *row : limits->rows()) {
        const QRect frame(row->mapTo(&view, QPoint(0, 0)), row->size());
        // Positions are mapped to the view so that rows and title share one origin. below is the
        // last row taken so far: if it is 60, the next frame must start at 61 or later.
        QVERIFY2(frame.top() > below, qPrintable(QStringLiteral("%1 starts at %2, over %3").arg(row->name()).arg(frame.top()).arg(below)));
        QCOMPARE(row->height(), row->sizeHint().height());
        below = frame.bottom();
    }
    QVERIFY(below < view.height());
}

void CompactViewTest::scrollBarClearOfTheResizeEdge()
{
    // Enough chats to scroll in a short bar.
    m_server.respondWith(stateAnswer(manyChats(0, 0, 12, 0)));
    auto settings = freshSettings();
    Model model;
    FakeUrlOpener opener;
    CompactView view(model, *settings, &opener, {}, true);
    view.resize(300, 200);
    view.show();
    QVERIFY(pollOnce(model));
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *scroll = view.findChild<QScrollArea *>();
    QVERIFY(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    // The scroll bar appears only once the layout has worked out that the rows do not fit, so this
    // waits for it.
    QTRY_VERIFY(bar->isVisible());
    QVERIFY(bar->maximum() > 0);

    // A click in the middle of the scroll bar reaches the scroll bar, not the resize edge.
    const QRect barFrame(bar->mapTo(&view, QPoint(0, 0)), bar->size());
    const QRect edge = view.resizeHandles()->handle(ResizeHandles::Edge::Right)->geometry();
    QVERIFY2(!barFrame.intersects(edge), "the scroll bar lies under the right resize edge");
    // childAt() returns the topmost child at a point, so a resize handle lying over the bar would
    // be found instead of it.
    QCOMPARE(view.childAt(barFrame.center()), static_cast<QWidget *>(bar));
    // The bar still stands at 0 with its thumb at the top. A click 20 points above the lower end
    // lands in the track below, so it must raise the value if it arrives.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 20));
    QTRY_VERIFY(bar->value() > 0);
}

// A chat's title, model and reason come from outside: markup in them is shown as the text it is,
// and a row keeps the height of any other.
void CompactViewTest::outsideTextStaysText()
{
    // Taken as rich text, this would show an image placeholder and a red X. The image, the colour
    // and the lost tags each leave a trace that one of the checks below can find.
    const QString markup = QStringLiteral("<img src=x><b style=color:red>X</b>");
    QJsonObject plain = chat(QStringLiteral("plain"), QStringLiteral("working"), QStringLiteral("Refactor"));
    plain.insert("model", "Opus 4.1");
    QJsonObject marked = chat(QStringLiteral("marked"), QStringLiteral("working"), markup);
    marked.insert("model", markup);
    marked.insert("reason", markup + QStringLiteral("\nseconda <i>riga</i>"));
    m_server.respondWith(stateAnswer({plain, marked}));
    auto settings = freshSettings();
    Model model;
    FakeUrlOpener opener;
    CompactView view(model, *settings, &opener, {}, true);
    view.resize(300, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(pollOnce(model));
    QCOMPARE(view.rowViews().size(), 2);
    RowView *plainRow = nullptr;
    RowView *markedRow = nullptr;
    // The model may order the rows in its own way, so they are told apart by id, not by position.
    for (RowView *row : view.rowViews())
        (row->row().id == QLatin1String("marked") ? markedRow : plainRow) = row;
    QVERIFY(plainRow && markedRow);
    QCoreApplication::processEvents();

    // A plain row with the same state is the measure: an image or a second line drawn from the
    // markup would make the marked row taller.
    QCOMPARE(markedRow->height(), plainRow->height());
    ModelCapsule *capsule = markedRow->modelCapsule();
    QVERIFY(capsule->isVisible());
    QCOMPARE(capsule->height(), plainRow->modelCapsule()->height());
    // Depends on text and format together: raw markup passes only if the label is set to plain
    // text, and an AutoText label passes only if the markup is escaped.
    QCOMPARE(shownText(capsule->text(), capsule->textFormat()), markedRow->row().modelShort());
    QCOMPARE(redPixels(markedRow), 0);

    QCOMPARE(shownToolTip(capsule), markup);
    // With a reason the row's tooltip shows that reason, line break included. The plain row has
    // none and falls back to its title. An unescaped tooltip would lose its tags in shownText()
    // and differ.
    QCOMPARE(shownToolTip(markedRow), markup + QStringLiteral("\nseconda <i>riga</i>"));
    QCOMPARE(shownToolTip(plainRow), QStringLiteral("Refactor"));
}

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CompactViewTest)
#include "tst_compactview.moc"

