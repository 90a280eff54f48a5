/*
 * Checks the colours of the appearance code and the choice between them. Conversions from
 * lightness, chroma and hue to sRGB are compared with precomputed numbers, then the palettes'
 * accents and walls with the same conversion under their own hue. The table of palettes is pinned
 * by id and order. The theme and palette choices are read from small INI files, with a fake system
 * appearance supplying the dark or light default. The script that hands the palette to the page is
 * compared as text.
 */
#include "appearance/Palette.h"
#include "appearance/Theme.h"
#include "platform/fake/FakeSystemAppearance.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class PaletteTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void colorMatchesReference_data();
    void colorMatchesReference();
    void accentAndWall();
    void grafiteIsGrey();
    void table();
    void choices_data();
    void choices();
    void paletteScript();

private:
    // Shared by the rows of choices(), each of which keeps its own file in it.
    QTemporaryDir m_dir;
};

// References computed independently: the Oklab forward matrices inverted numerically (not the
// published inverse this code uses), then clamped and gamma-encoded.
void PaletteTest::colorMatchesReference_data()
{
    QTest::addColumn<double>("L");
    QTest::addColumn<double>("C");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("g");
    QTest::addColumn<double>("b");
    // Red is 0.0 because the exact result is slightly negative, about -0.02 before gamma encoding,
    // and gets clamped.
    QTest::newRow("petrolio accent dark") << 0.82 << 0.15 << 185.0 << 0.0 << 0.8891 << 0.8186;
    QTest::newRow("petrolio accent light") << 0.70 << 0.14 << 185.0 << 0.0 << 0.7276 << 0.6657;
    QTest::newRow("petrolio wall light") << 0.93 << 0.012 << 185.0 << 0.8767 << 0.9199 << 0.9127;
    QTest::newRow("viola accent dark, blue clamped") << 0.82 << 0.15 << 300.0 << 0.8286 << 0.6763 << 1.0;
    QTest::newRow("tramonto accent light") << 0.70 << 0.14 << 42.0 << 0.9006 << 0.494 << 0.3314;
    QTest::newRow("rosa glow") << 0.62 << 0.13 << 352.0 << 0.7527 << 0.385 << 0.558;
    // All three channels leave the range at once: red and blue fall below 0 and green rises above
    // 1, so clamping gives pure green.
    QTest::newRow("far out of gamut") << 0.95 << 0.4 << 150.0 << 0.0 << 1.0 << 0.0;
}

void PaletteTest::colorMatchesReference()
{
    QFETCH(double, L);
    QFETCH(double, C);
    QFETCH(double, hue);
    const Rgba c = oklchToSrgb(L, C, hue, 0.5);
    QFETCH(double, r);
    QFETCH(double, g);
    QFETCH(double, b);
    // The references are rounded to four decimals, an error of up to 0.00005. The tolerance leaves
    // room for that and is still far below one step of an 8-bit channel, about 0.0039.
    QVERIFY2(qAbs(c.r - r) < 6e-4, qPrintable(QString::number(c.r)));
    QVERIFY2(qAbs(c.g - g) < 6e-4, qPrintable(QString::number(c.g)));
    QVERIFY2(qAbs(c.b - b) < 6e-4, qPrintable(QString::number(c.b)));
    QCOMPARE(c.a, 0.5);
    // The tolerance above would let -0.0003 or 1.0003 pass, so the range is checked without one.
    for (double channel : {c.r, c.g, c.b})
        QVERIFY(channel >= 0 && channel <= 1);
}

void PaletteTest::accentAndWall()
{
    const PaletteDef &p = paletteDef(QStringLiteral("petrolio"));
    // True asks for the dark variant. These lightness and chroma pairs are also the inputs of the
    // petrolio accent rows in the reference table.
    QCOMPARE(p.accent(true), p.color(0.82, 0.15));
    QCOMPARE(p.accent(false), p.color(0.70, 0.14));
    QCOMPARE(p.wall(false), p.color(0.93, 0.012));
    // The dark wall is one fixed colour for all palettes; the hue plays no part in it.
    for (const PaletteDef &any : PALETTES())
        QCOMPARE(any.wall(true), (Rgba{0.035, 0.045, 0.05, 1}));
}

void PaletteTest::grafiteIsGrey()
{
    const PaletteDef &g = paletteDef(QStringLiteral("grafite"));
    // Grafite has to drop the chroma it is given: even 0.4, far more than the accents use, must
    // come out with equal channels. The small tolerance is for rounding in the matrices.
    for (double L : {0.1, 0.5, 0.82, 0.93}) {
        for (double C : {0.0, 0.15, 0.4}) {
            const Rgba c = g.color(L, C);
            QVERIFY(qAbs(c.r - c.g) < 1e-6 && qAbs(c.g - c.b) < 1e-6);
        }
    }
    QVERIFY(qAbs(g.accent(true).r - g.accent(true).b) < 1e-6);
}

void PaletteTest::table()
{
    QStringList ids;
    for (const PaletteDef &p : PALETTES())
        ids << p.id;
    // Order matters in this comparison, so a new palette, or one that moves, has to be entered
    // here at its place.
    QCOMPARE(ids, (QStringList{"petrolio", "oceano", "viola", "rosa", "tramonto", "ambra", "foresta", "grafite"}));
    QCOMPARE(paletteDef(QStringLiteral("viola")).hue, 300.0);
    // An unknown id falls back to petrolio instead of failing.
    QCOMPARE(paletteDef(QStringLiteral("nuova")).id, QStringLiteral("petrolio"));
    QCOMPARE(StateColors::amber.resolve(true), (Rgba{1.0, 0.69, 0.0, 1}));
    QCOMPARE(StateColors::red.resolve(false), (Rgba{0.84, 0.16, 0.12, 1}));
}

void PaletteTest::choices_data()
{
    QTest::addColumn<QVariant>("theme");
    QTest::addColumn<QVariant>("palette");
    QTest::addColumn<bool>("systemDark");
    QTest::addColumn<QString>("chosenTheme");
    QTest::addColumn<QString>("chosenPalette");
    QTest::addColumn<bool>("dark");
    // An invalid QVariant stands for a key that is not stored.
    QTest::newRow("nothing stored, light system") << QVariant() << QVariant() << false << "system" << "petrolio" << false;
    QTest::newRow("nothing stored, dark system") << QVariant() << QVariant() << true << "system" << "petrolio" << true;
    QTest::newRow("light wins over dark system") << QVariant("light") << QVariant("viola") << true << "light" << "viola" << false;
    QTest::newRow("dark wins over light system") << QVariant("dark") << QVariant("grafite") << false << "dark" << "grafite" << true;
    // The two keys treat unknown values differently: the theme comes back as stored, sepia, and
    // just the darkness follows the system, while the palette is replaced by petrolio.
    QTest::newRow("unknown theme follows system") << QVariant("sepia") << QVariant("nuova") << true << "sepia" << "petrolio" << true;
}

void PaletteTest::choices()
{
    QFETCH(QVariant, theme);
    QFETCH(QVariant, palette);
    QFETCH(bool, systemDark);
    // The file is named after the row, so no row finds values left by an earlier one.
    QSettings settings(m_dir.filePath(QStringLiteral("%1.ini").arg(QTest::currentDataTag())), QSettings::IniFormat);
    // The key is written only when the row has a value; otherwise it must be absent from the file
    // for the default to be tested.
    if (theme.isValid())
        settings.setValue(QStringLiteral("theme"), theme);
    if (palette.isValid())
        settings.setValue(QStringLiteral("palette"), palette);
    QTEST(chosenTheme(settings), "chosenTheme");
    QTEST(chosenPalette(settings), "chosenPalette");
    QTEST(resolvedDark(settings, FakeSystemAppearance(systemDark)), "dark");
}

void PaletteTest::paletteScript()
{
    // Petrolio is the page's default and is expressed by having no palette attribute at all, which
    // is why the script deletes it in that case.
    QCOMPARE(paletteJS(QStringLiteral("viola")),
             QStringLiteral("(function(p){var r=document.documentElement;if(p==='petrolio')delete "
                            "r.dataset.palette;else r.dataset.palette=p})('viola')"));
}

QTEST_GUILESS_MAIN(PaletteTest)
#include "tst_palette.moc"
