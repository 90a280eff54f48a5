/*
 * Feeds hand-made Row values to a RowView and compares what it shows, which menu it builds and
 * what its actions send. Most tests take their cases from the `_data` slot of the same name. All
 * of them share one HTTP server: its address goes into the environment before a Model is built,
 * and its request log is emptied ahead of each case. Links are caught by a fake opener, so a click
 * can be counted without launching anything.
 */
#include "TestMenus.h"
#include "TestHttpServer.h"
#include "ViewTestUtil.h"
#include "model/Model.h"
#include "platform/fake/FakeUrlOpener.h"
#include "views/Bar.h"
#include "views/Levels.h"
#include "views/RowView.h"
#include "views/TextLine.h"
#include "views/ViewStyle.h"

#include <QEnterEvent>
#include <QGraphicsEffect>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace {

// The id and title are fixed because later checks spell them out: the posted JSON names chat-1,
// and the tooltip falls back to the title. Fields not set here keep Row's defaults until a test
// fills them in.
Row makeRow(const QString &state, const QString &askKind = {})
{
    Row r;
    r.id = QStringLiteral("chat-1");
    r.title = QStringLiteral("Refactor parser");
    r.project = QStringLiteral("varnel");
    r.state = state;
    r.askKind = askKind;
    return r;
}

} // namespace

// Qt Test runs the private slots in the order declared, apart from the hooks initTestCase and init
// and the `_data` slots, which fill the table for their namesake. A new test has to be declared
// here to run.
class RowViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void stateLook_data();
    void stateLook();
    void contextColumn_data();
    void contextColumn();
    void modelCapsule_data();
    void modelCapsule();
    void tooltips();
    void menus_data();
    void menus();
    void menuItemsPostThroughTheModel_data();
    void menuItemsPostThroughTheModel();
    void clickOpensTheLink_data();
    void clickOpensTheLink();
    void hoverAndInPlaceRefill();
    void anotherMachinesChat();

private:
    TestHttpServer m_server;
};

// The models below are constructed without an address; this variable is what points them to
// m_server, so it has to be set before the first one exists.
void RowViewTest::initTestCase()
{
    qputenv("VARNEL_BASE", m_server.base().toUtf8());
}

// Runs before each table row, not just each test. The clearing matters to
// menuItemsPostThroughTheModel, which takes the first logged request as its own.
void RowViewTest::init()
{
    m_server.requests.clear();
    m_server.respondWith(stateAnswer({}));
}

void RowViewTest::stateLook_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("askKind");
    QTest::addColumn<QString>("label"); // empty: no label shown
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<double>("titleAlpha");
    // The flag given to resolved() matches the last argument of the RowView in stateLook; change
    // both together.
    QTest::newRow("confirm") << "needs_you" << "confirm" << "Da confermare" << resolved(StateColors::orange, true) << 1.0;
    QTest::newRow("write") << "needs_you" << "write" << "Da scrivere" << resolved(StateColors::amber, true) << 1.0;
    QTest::newRow("working") << "working" << "" << "Al lavoro" << resolved(StateColors::teal, true) << 1.0;
    // The expected dot comes from dotColor() itself, so this case checks that the view uses that
    // colour, not which colour it is.
    QTest::newRow("done") << "done" << "" << "" << resolved(dotColor(makeRow("done")), true) << 0.74;
}

void RowViewTest::stateLook()
{
    QFETCH(QString, state);
    QFETCH(QString, askKind);
    QFETCH(QString, label);
    QFETCH(QColor, dot);
    QFETCH(double, titleAlpha);
    Model model;
    FakeUrlOpener opener;
    RowView view(makeRow(state, askKind), &model, &opener, true);
    // isVisible() is false for children of a window that was never shown, so without this the
    // label check would fail for each state that has one.
    view.show();
    QCOMPARE(view.dot()->color(), dot);
    QCOMPARE(view.stateLabel()->isVisible(), !label.isEmpty());
    if (!label.isEmpty()) {
        QCOMPARE(view.stateLabel()->text(), label);
        QCOMPARE(view.stateLabel()->palette().color(QPalette::WindowText), dot);
    }
    QCOMPARE(view.titleLine()->text(), QStringLiteral("Refactor parser"));
    // alphaF() gives a float, so the table's double is cast to let QCOMPARE see one type. Its
    // float comparison is fuzzy, which absorbs the rounding of 0.74 to the colour's 16-bit alpha.
    QCOMPARE(view.titleLine()->color().alphaF(), float(titleAlpha));
    QCOMPARE(view.projectLine()->text(), QStringLiteral("varnel"));
}

void RowViewTest::contextColumn_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<qint64>("ctx");
    QTest::addColumn<bool>("shown");
    // The casts are needed: each value's type is checked against its column, and a bare 0 would be
    // an int, not a qint64.
    QTest::newRow("done, no figure") << "done" << qint64(0) << false;
    QTest::newRow("done, negative") << "done" << qint64(-3) << false;
    QTest::newRow("done, 12%") << "done" << qint64(12) << true;
    // The same figure of 0 that hides the column for a done chat is shown for one at work.
    QTest::newRow("working, 0%") << "working" << qint64(0) << true;
    QTest::newRow("working, 75%") << "working" << qint64(75) << true;
}

void RowViewTest::contextColumn()
{
    QFETCH(QString, state);
    QFETCH(qint64, ctx);
    QFETCH(bool, shown);
    Row r = makeRow(state);
    r.ctxPct = ctx;
    Model model;
    RowView view(r, &model, nullptr, false);
    view.show();
    QCOMPARE(view.contextColumn()->isVisible(), shown);
    const QString pct = QString::number(ctx) + QLatin1Char('%');
    // The contents are checked for hidden columns too, so the negative case expects "-3%" in the
    // label and the tooltip.
    QCOMPARE(view.contextLabel()->text(), pct);
    QCOMPARE(view.contextColumn()->toolTip(), QStringLiteral("Contesto usato: ") + pct);
    QCOMPARE(view.contextLabel()->palette().color(QPalette::WindowText), resolved(levelColor(ctx), false));
    QCOMPARE(view.contextBar()->pct(), ctx);
    QCOMPARE(view.contextBar()->size(), QSize(38, 3));
}

void RowViewTest::modelCapsule_data()
{
    QTest::addColumn<QString>("modelName");
    QTest::addColumn<QString>("shortName"); // empty: no capsule
    QTest::newRow("none") << "" << "";
    QTest::newRow("sonnet") << "Sonnet 4.5" << "Son 4.5";
    QTest::newRow("opus") << "Opus 4.1" << "Opus 4.1";
}

// The capsule may shorten the name, as "Sonnet 4.5" becomes "Son 4.5", so its tooltip must keep
// the full one.
void RowViewTest::modelCapsule()
{
    QFETCH(QString, modelName);
    QFETCH(QString, shortName);
    Row r = makeRow("working");
    r.model = modelName;
    Model model;
    RowView view(r, &model, nullptr, true);
    view.show();
    QCOMPARE(view.modelCapsule()->isVisible(), !shortName.isEmpty());
    if (!shortName.isEmpty()) {
        QCOMPARE(view.modelCapsule()->text(), shortName);
        QCOMPARE(view.modelCapsule()->toolTip(), modelName);
    }
}

// The title serves as tooltip until the row has a reason, which then replaces it. Refilling
// through setRow must update it on the existing view.
void RowViewTest::tooltips()
{
    Model model;
    Row r = makeRow("needs_you", "confirm");
    RowView view(r, &model, nullptr, true);
    QCOMPARE(view.toolTip(), r.title);
    r.reason = QStringLiteral("Vuole eseguire: rm -rf build");
    view.setRow(r);
    QCOMPARE(view.toolTip(), r.reason);
}

void RowViewTest::menus_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("askKind");
    QTest::addColumn<QString>("manual");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("items");
    const QString open = QStringLiteral("Apri chat"), undo = QStringLiteral("Annulla segno (torna allo stato reale)"),
                  read = QStringLiteral("Segna come letta"), unread = QStringLiteral("Segna come da leggere"),
                  hide = QStringLiteral("Rimuovi dal widget"), sep = QStringLiteral("-");
    // A link puts the open item and a separator in front. Then comes one item for the mark: read
    // for needs_you, unread for the other states, or undo in place of either when a manual mark is
    // set. The hide item closes each menu.
    QTest::newRow("confirm, no link") << "needs_you" << "confirm" << "" << "" << QStringList{read, sep, hide};
    QTest::newRow("write, with link")
        << "needs_you" << "write" << "" << "vscode://file/x" << QStringList{open, sep, read, sep, hide};
    QTest::newRow("done with a manual mark") << "done" << "" << "done" << "" << QStringList{undo, sep, hide};
    QTest::newRow("needs with a manual mark") << "needs_you" << "" << "needs" << "" << QStringList{undo, sep, hide};
    QTest::newRow("working") << "working" << "" << "" << "" << QStringList{unread, sep, hide};
    QTest::newRow("done") << "done" << "" << "" << "https://claude.ai/chat/1"
                          << QStringList{open, sep, unread, sep, hide};
}

void RowViewTest::menus()
{
    QFETCH(QString, state);
    QFETCH(QString, askKind);
    QFETCH(QString, manual);
    QFETCH(QString, link);
    QFETCH(QStringList, items);
    Row r = makeRow(state, askKind);
    if (!manual.isEmpty())
        r.manual = manual;
    r.link = link;
    Model model;
    RowView view(r, &model, nullptr, true);
    // Declared after the view so that it is deleted first; a menu parented to the view would
    // otherwise be deleted twice.
    std::unique_ptr<QMenu> menu(view.contextMenu());
    QCOMPARE(menuTexts(menu.get()), items);
    // The comparison above returns on a mismatch and each expected list holds this item, so
    // findAction has something to find here.
    QVERIFY(findAction(menu.get(), QStringLiteral("Rimuovi dal widget"))->property("destructive").toBool());
}

void RowViewTest::menuItemsPostThroughTheModel_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("manual");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    // QByteArray is spelled out because a bare literal would be stored as a QString. Bodies are
    // compared byte for byte, so key order and spacing count as well as the mode.
    QTest::newRow("mark read") << "needs_you" << "" << "Segna come letta" << QByteArray("/api/mark")
                               << QByteArray(R"({"id":"chat-1","mode":"done"})");
    QTest::newRow("mark unread") << "done" << "" << "Segna come da leggere" << QByteArray("/api/mark")
                                 << QByteArray(R"({"id":"chat-1","mode":"needs"})");
    QTest::newRow("undo") << "done" << "done" << "Annulla segno (torna allo stato reale)" << QByteArray("/api/mark")
                          << QByteArray(R"({"id":"chat-1","mode":"clear"})");
    QTest::newRow("hide") << "working" << "" << "Rimuovi dal widget" << QByteArray("/api/hide")
                          << QByteArray(R"({"id":"chat-1"})");
}

void RowViewTest::menuItemsPostThroughTheModel()
{
    QFETCH(QString, state);
    QFETCH(QString, manual);
    QFETCH(QString, item);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    Row r = makeRow(state);
    if (!manual.isEmpty())
        r.manual = manual;
    Model model;
    RowView view(r, &model, nullptr, true);
    std::unique_ptr<QMenu> menu(view.contextMenu());
    QAction *action = findAction(menu.get(), item);
    QVERIFY(action);
    // The spy must exist before the trigger, or a poll signalled early would be missed.
    QSignalSpy polled(&model, &Model::polled);
    action->trigger();
    // The model polls again once the request is done.
    QVERIFY(polled.wait(10000));
    QVERIFY(!m_server.requests.isEmpty());
    // init emptied the log, so the post must be the first request, ahead of the poll that follows
    // it.
    const TestHttpServer::Request &post = m_server.requests.first();
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.path, path);
    QCOMPARE(post.body, body);
}

void RowViewTest::clickOpensTheLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("none") << "" << false;
    QTest::newRow("web") << "https://claude.ai/chat/abc" << true;
    QTest::newRow("editor") << "vscode://anthropic.claude-code/open?session=abc" << true;
    // A scheme cannot contain a space, so this text is no usable link and the click must open
    // nothing.
    QTest::newRow("not a url") << "ht tp://no such thing" << false;
}

void RowViewTest::clickOpensTheLink()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    Row r = makeRow("working");
    r.link = link;
    Model model;
    FakeUrlOpener opener;
    RowView view(r, &model, &opener, true);
    // Large enough for the click at (100, 20) to land inside the view.
    view.resize(300, 44);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 20));
    QCOMPARE(opener.opened.size(), opens ? 1 : 0);
    if (opens)
        QCOMPARE(opener.opened.first(), QUrl(link));
    // A right click never opens.
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(100, 20));
    // The list is not cleared between the clicks, so an unchanged count shows that the right click
    // added nothing.
    QCOMPARE(opener.opened.size(), opens ? 1 : 0);
}

void RowViewTest::hoverAndInPlaceRefill()
{
    Model model;
    RowView view(makeRow("working"), &model, nullptr, true);
    view.show();
    QVERIFY(!view.hover());
    // The enter and leave events are sent by hand, which spares the test from moving the real
    // pointer. sendEvent() delivers them before it returns, so hover() can be read at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), view.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&view, &enter);
    QVERIFY(view.hover());
    QLabel *label = view.stateLabel();
    Row r = makeRow("needs_you", "confirm");
    view.setRow(r);
    // Same widgets, new contents.
    QCOMPARE(view.stateLabel(), label);
    QCOMPARE(label->text(), QStringLiteral("Da confermare"));
    // A refill under the pointer must not drop the hover, since no new enter event would come to
    // restore it.
    QVERIFY(view.hover());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&view, &leave);
    QVERIFY(!view.hover());
}


// The row has a link, yet the menu must lack the open item and a click must open nothing, because
// the link belongs to another machine.
void RowViewTest::anotherMachinesChat()
{
    Row r = makeRow("needs_you", "write");
    r.link = QStringLiteral("varnel-focus://x11?window=5"); // a window over there, not here
    r.machine = QStringLiteral("devbox");
    r.stale = true;
    Model model;
    FakeUrlOpener opener;
    RowView view(r, &model, &opener, true);
    std::unique_ptr<QMenu> menu(view.contextMenu());
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    QCOMPARE(menuTexts(menu.get()), (QStringList{QStringLiteral("Segna come letta"), QStringLiteral("-"),
                                                 QStringLiteral("Rimuovi dal widget")}));
    view.resize(300, 44);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 20));
    QVERIFY(opener.opened.isEmpty());
    QStringList lines;
    // The machine is looked for in the text of all the lines, joined to the project by a middle
    // dot; a failure prints every line found.
    for (TextLine *line : view.findChildren<TextLine *>())
        lines << line->text();
    QVERIFY2(lines.contains(QStringLiteral("varnel · devbox")), qPrintable(lines.join(QLatin1Char('|'))));
    // Dimmed while its machine cannot be reached, plain again once it can.
    QVERIFY(view.graphicsEffect());
    r.stale = false;
    view.setRow(r);
    QVERIFY(!view.graphicsEffect());
}

// The class is defined in a .cpp file, so the moc output has to be included below for its slots to
// be known and the program to link.
QTEST_MAIN(RowViewTest)
#include "tst_rowview.moc"
