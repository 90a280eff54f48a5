/*
 * Checks the arithmetic that places and sizes a panel, with plain rectangles in and out and no
 * window created. The data-driven slots take their rows from the function of the same name ending
 * in _data, which QTest runs first, and make one call per row: anchoredOrigin for corner
 * placement, modeFrame for a change of height, ResizeHandles::resized for a dragged edge.
 * modeLimits then pins the size bounds. No state passes from one row to the next.
 */
#include "app/PanelGeometry.h"
#include "views/ResizeHandles.h"

#include <QTest>

using namespace PanelGeometry;

class PanelGeometryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void anchors_data();
    void anchors();
    void modeSwitchKeepsAnEdge_data();
    void modeSwitchKeepsAnEdge();
    void handDrawnSizes_data();
    void handDrawnSizes();
    void modeLimits();
};

void PanelGeometryTest::anchors_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    // The marker works because no anchored row expects (-1, -1). A new row on a screen with
    // negative coordinates must not land there, or it would be read as "no origin".
    QTest::addColumn<QPoint>("origin"); // (-1, -1): left where it is
    const QRect laptop(0, 0, 1440, 875);
    // 1440 × 875 usable; a 300 × 360 panel at the bottom right sits 16 in from the right and
    // 16 up from the bottom (875 − 360 − 16 = 499 from the top).
    QTest::newRow("br") << "br" << laptop << QSize(300, 360) << QPoint(1124, 499);
    QTest::newRow("bl") << "bl" << laptop << QSize(300, 360) << QPoint(16, 499);
    QTest::newRow("tl") << "tl" << laptop << QSize(300, 360) << QPoint(16, 16);
    QTest::newRow("tr") << "tr" << laptop << QSize(300, 360) << QPoint(1124, 16);
    QTest::newRow("tr, slim") << "tr" << laptop << QSize(300, 32) << QPoint(1124, 16);
    QTest::newRow("br, slim") << "br" << laptop << QSize(300, 32) << QPoint(1124, 827);
    // A panel along the top and a dock on the left take their room off the usable area.
    const QRect docked(64, 28, 1856, 1052);
    // Offsets count from the area's own corner, not from zero: 64 + 16 = 80 and 28 + 16 = 44. For
    // the bottom right, the area ends at 1920 and 1080, so 1920 − 260 − 16 = 1644 and 1080 − 200 −
    // 16 = 864.
    QTest::newRow("tl, docked") << "tl" << docked << QSize(260, 200) << QPoint(80, 44);
    QTest::newRow("br, docked") << "br" << docked << QSize(260, 200) << QPoint(1644, 864);
    // A second screen to the left of the first.
    QTest::newRow("bl, left screen") << "bl" << QRect(-1280, 0, 1280, 1024) << QSize(300, 360) << QPoint(-1264, 648);
    QTest::newRow("free") << "free" << laptop << QSize(300, 360) << QPoint(-1, -1);
}

void PanelGeometryTest::anchors()
{
    QFETCH(QString, anchor);
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QPoint, origin);
    const std::optional<QPoint> got = anchoredOrigin(anchor, available, size);
    if (origin == QPoint(-1, -1)) {
        // "free" must give an empty optional, so the caller can tell "leave it" from a real
        // position.
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    QCOMPARE(*got, origin);
}

void PanelGeometryTest::modeSwitchKeepsAnEdge_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<int>("height");
    QTest::addColumn<QRect>("expected");
    const QRect expanded(500, 100, 320, 360);
    QTest::newRow("free, to slim: top stays") << "free" << expanded << 32 << QRect(500, 100, 320, 32);
    QTest::newRow("tl, to slim: top stays") << "tl" << expanded << 32 << QRect(500, 100, 320, 32);
    QTest::newRow("tr, to slim: top stays") << "tr" << expanded << 32 << QRect(500, 100, 320, 32);
    // The bottom is y plus height, 100 + 360 = 460, so the slim panel starts at 460 − 32 = 428.
    // QRect::bottom() would give 459, one less.
    QTest::newRow("bl, to slim: bottom stays") << "bl" << expanded << 32 << QRect(500, 428, 320, 32);
    QTest::newRow("br, to slim: bottom stays") << "br" << expanded << 32 << QRect(500, 428, 320, 32);
    const QRect slim(40, 800, 250, 32);
    QTest::newRow("tl, expand: top stays") << "tl" << slim << 480 << QRect(40, 800, 250, 480);
    // Growing upwards from the same bottom: 800 + 32 = 832, and 832 − 480 = 352.
    QTest::newRow("br, expand: bottom stays") << "br" << slim << 480 << QRect(40, 352, 250, 480);
}

void PanelGeometryTest::modeSwitchKeepsAnEdge()
{
    QFETCH(QString, anchor);
    QFETCH(QRect, frame);
    QFETCH(int, height);
    QFETCH(QRect, expected);
    QCOMPARE(modeFrame(frame, height, anchor), expected);
}

void PanelGeometryTest::handDrawnSizes_data()
{
    using Edge = ResizeHandles::Edge;
    // The edge travels as an int and is cast back in the test, so the enum needs no metatype of
    // its own.
    QTest::addColumn<int>("edge");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("expected");
    // Start: 300 × 360 at (1000, 200); right edge at 1300, bottom at 560.
    QTest::newRow("right, 500 to the left: stops at 240") << int(Edge::Right) << QPoint(-500, 7) << QRect(1000, 200, 240, 360);
    QTest::newRow("right, wider") << int(Edge::Right) << QPoint(80, 0) << QRect(1000, 200, 380, 360);
    QTest::newRow("left, wider: right side stays") << int(Edge::Left) << QPoint(-50, 9) << QRect(950, 200, 350, 360);
    // The width would be 300 − 400 = −100 and is held at 240. The left side then follows from the
    // fixed right edge, 1300 − 240 = 1060, rather than from the mouse.
    QTest::newRow("left, past the minimum: right side stays") << int(Edge::Left) << QPoint(400, 0)
                                                              << QRect(1060, 200, 240, 360);
    QTest::newRow("bottom, up past the top: stops at 120") << int(Edge::Bottom) << QPoint(30, -700)
                                                           << QRect(1000, 200, 300, 120);
    QTest::newRow("bottom, down: top stays") << int(Edge::Bottom) << QPoint(0, 40) << QRect(1000, 200, 300, 400);
    // Both axes move here, each with its own limit: 300 + 25 = 325 wide, while 360 − 300 = 60 is
    // raised to 120.
    QTest::newRow("corner: top-left stays") << int(Edge::Corner) << QPoint(25, -300) << QRect(1000, 200, 325, 120);
    QTest::newRow("no movement: the starting frame") << int(Edge::Corner) << QPoint(0, 0) << QRect(1000, 200, 300, 360);
}

void PanelGeometryTest::handDrawnSizes()
{
    QFETCH(int, edge);
    QFETCH(QPoint, delta);
    QFETCH(QRect, expected);
    QCOMPARE(ResizeHandles::resized(ResizeHandles::Edge(edge), QRect(1000, 200, 300, 360), delta), expected);
}

void PanelGeometryTest::modeLimits()
{
    // True selects the slim mode, where minimum and maximum height are both 32, so only the width
    // can change.
    QCOMPARE(limitsFor(true).minimum, QSize(240, 32));
    QCOMPARE(limitsFor(true).maximum, QSize(10000, 32));
    QCOMPARE(limitsFor(false).minimum, QSize(240, 120));
    QCOMPARE(limitsFor(false).maximum, QSize(10000, 10000));
}

QTEST_GUILESS_MAIN(PanelGeometryTest)
#include "tst_panelgeometry.moc"
