// The palette card as it is painted: pixels read back from a grab of the real widget.
#include "appearance/Palette.h"
#include "views/Color.h"
#include "views/PaletteCard.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

namespace {

QImage paint(const PaletteDef &p, bool dark, bool selected, int width = 96)
{
    PaletteCard card(p, dark, selected);
    card.resize(width, card.sizeHint().height());
    return card.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

} // namespace

class PaletteCardTest : public QObject {
    Q_OBJECT
private slots:
    void grafiteIsGrey_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("selected");
        QTest::newRow("dark") << true << false;
        QTest::newRow("light") << false << false;
        QTest::newRow("dark, chosen") << true << true;
        QTest::newRow("light, chosen") << false << true;
    }
    void grafiteIsGrey()
    {
        QFETCH(bool, dark);
        QFETCH(bool, selected);
        const QImage image = paint(paletteDef(QStringLiteral("grafite")), dark, selected);
        // Every pixel of the preview, outline and accent included, is a neutral grey.
        for (int y = 0; y < PaletteCard::kPreviewHeight; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 0)
                    continue;
                QVERIFY2(std::abs(c.red() - c.green()) <= 2 && std::abs(c.green() - c.blue()) <= 2,
                         qPrintable(QStringLiteral("(%1,%2) = %3").arg(x).arg(y).arg(c.name())));
            }
        }
    }

    void darkAndLightShareTheLayout()
    {
        const PaletteDef &p = paletteDef(QStringLiteral("viola"));
        const QImage dark = paint(p, true, false);
        const QImage light = paint(p, false, false);
        QCOMPARE(dark.size(), light.size());
        // Wall: the fixed near-black in the dark, the palette's pale wall in the light.
        const QPoint wall(70, 4); // beyond the reach of both glows and clear of the content
        QVERIFY(distance(dark.pixelColor(wall), toQColor(p.wall(true))) < 30);
        QVERIFY(distance(light.pixelColor(wall), toQColor(p.wall(false))) < 30);
        // The sidebar: white at 10% on the dark wall, at 70% on the light one.
        const QPoint sidebar(8, 45);
        QVERIFY(dark.pixelColor(sidebar).lightness() < 60);
        QVERIFY(light.pixelColor(sidebar).lightness() > 200);
        // The accent dot sits in the same place in both (left 28, top 18, 9 × 9).
        const QPoint dot(32, 22);
        QVERIFY(distance(dark.pixelColor(dot), toQColor(p.accent(true))) < 24);
        QVERIFY(distance(light.pixelColor(dot), toQColor(p.accent(false))) < 24);
        // The capsule under it, in the accent too.
        const QPoint capsule(40, 35);
        QVERIFY(distance(dark.pixelColor(capsule), toQColor(p.accent(true))) < 24);
        QVERIFY(distance(light.pixelColor(capsule), toQColor(p.accent(false))) < 24);
    }

    void chosenCardHasTheThickTintedOutline()
    {
        const PaletteDef &p = paletteDef(QStringLiteral("rosa"));
        const QImage chosen = paint(p, true, true);
        const QImage other = paint(p, true, false);
        const QColor accent = toQColor(p.accent(true));
        // One pixel in from the left edge, mid-height: inside a 2.5 stroke, outside a 0.5 one.
        const QPoint edge(1, 40);
        QVERIFY(distance(chosen.pixelColor(edge), accent) < 40);
        QVERIFY(distance(other.pixelColor(edge), accent) > 120);
        // Its name is drawn bolder and darker: more ink under the name of the chosen card.
        auto ink = [](const QImage &image) {
            const QColor background = image.pixelColor(0, image.height() - 1);
            int count = 0;
            for (int y = PaletteCard::kPreviewHeight + 5; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += distance(image.pixelColor(x, y), background) > 90;
            return count;
        };
        // (Light cards, so the name's ink stands out against the grab's light background.)
        const QImage chosenLight = paint(p, false, true);
        const QImage otherLight = paint(p, false, false);
        QVERIFY2(ink(chosenLight) > ink(otherLight),
                 qPrintable(QStringLiteral("%1 vs %2").arg(ink(chosenLight)).arg(ink(otherLight))));
    }

    void readsAsAButtonNamedAfterThePalette()
    {
        PaletteCard card(paletteDef(QStringLiteral("foresta")), false, false);
        QCOMPARE(card.accessibleName(), QStringLiteral("Foresta"));
        QCOMPARE(card.text(), QStringLiteral("Foresta"));
        QSignalSpy clicked(&card, &PaletteCard::clicked);
        card.resize(card.sizeHint());
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card, 30000));
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(clicked.count(), 1);
    }
};

QTEST_MAIN(PaletteCardTest)
#include "tst_palette_card.moc"
