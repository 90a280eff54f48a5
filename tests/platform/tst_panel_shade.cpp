// The shade of the panel that holds the status icons, read as Varnel reads it on each desktop,
// from real configuration files in a private home: Plasma's theme and colour scheme as Plasma 5.27
// writes them (a dark kdeglobals darkens the default Breeze theme's panel; breeze-dark and
// breeze-light keep their own colours), GNOME's and sway's dark bars, and nothing for a desktop
// whose panel is unknown.
#include "platform/linux/PanelShade.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

// Builds a throwaway home and system folders for each case, then compares the panel shade read
// from them with the expected one. The answer has three values: dark, light, or empty when the
// desktop's panel is not known. panelDark() gets its surroundings solely from the environment
// passed in, so each row sets variables and files and needs nothing from the user's real
// configuration. shippedThemes() repeats the theme checks on the installed Plasma files. The
// declaration below lets the optional travel through a test data column, which stores its values
// by meta type.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

void write(const QString &path, const QByteArray &text)
{
    // Creates missing parent folders, since each case starts with an empty home. An existing file
    // is truncated, which shippedThemes() uses to switch themes, and the file is closed on return,
    // before anything reads it.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

} // namespace

class TestPanelShade : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void panelDark_data()
    {
        // For the three file columns an empty value means that the file is not written at all.
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QByteArray>("plasmarc");
        QTest::addColumn<QByteArray>("kdeglobals");
        QTest::addColumn<QByteArray>("themeColors"); // the "colors" file of a theme named "mine"
        QTest::addColumn<std::optional<bool>>("dark");

        const QByteArray darkGlobals = "[General]\nColorScheme=BreezeDark\n\n[Colors:Window]\nBackgroundNormal=32,35,38\n";
        // The view is dark (20,20,20) and the window light (239,240,241), with the view listed
        // first: reading the wrong section, or just the first colour, would give dark instead of
        // light.
        const QByteArray lightGlobals = "[Colors:View]\nBackgroundNormal=20,20,20\n[Colors:Window]\nBackgroundNormal=239,240,241\n";
        QTest::newRow("Plasma, nothing chosen: Breeze") << "KDE" << QByteArray() << QByteArray() << QByteArray() << std::optional<bool>(false);
        QTest::newRow("Plasma, dark colour scheme") << "KDE" << QByteArray() << darkGlobals << QByteArray() << std::optional<bool>(true);
        QTest::newRow("Plasma, light scheme with a dark view") << "KDE" << QByteArray() << lightGlobals << QByteArray() << std::optional<bool>(false);
        QTest::newRow("Plasma, default theme named") << "KDE" << QByteArray("[Theme]\nname=default\n") << darkGlobals << QByteArray()
                                                   << std::optional<bool>(true);
        // Theme and scheme disagree here and in the next row, so the result shows which one
        // decides: a theme with colours of its own wins over kdeglobals.
        QTest::newRow("Plasma, breeze-dark theme, light scheme") << "KDE" << QByteArray("[Theme]\nname=breeze-dark\n") << lightGlobals
                                                               << QByteArray() << std::optional<bool>(true);
        QTest::newRow("Plasma, breeze-light theme, dark scheme") << "KDE" << QByteArray("[Theme]\nname=breeze-light\n") << darkGlobals
                                                               << QByteArray() << std::optional<bool>(false);
        // The theme "mine" lies in the user's own data folder, not among the system's, so this row
        // also covers the lookup there.
        QTest::newRow("Plasma, user's theme with dark colours") << "KDE" << QByteArray("[Theme]\nname=mine\n") << lightGlobals
                                                              << QByteArray("[Colors:Window]\nBackgroundNormal=10,10,10\n")
                                                              << std::optional<bool>(true);
        // A name with path parts must not be followed out of the themes folder; the result is the
        // one the default theme gives with this dark scheme.
        QTest::newRow("Plasma, a theme name that leaves the folder") << "KDE" << QByteArray("[Theme]\nname=../../x\n") << darkGlobals
                                                                   << QByteArray() << std::optional<bool>(true);
        QTest::newRow("GNOME under the light preference") << "GNOME" << QByteArray() << QByteArray() << QByteArray() << std::optional<bool>(true);
        // XDG_CURRENT_DESKTOP may be a colon-separated list, and GNOME has to be found in second
        // place.
        QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << QByteArray() << QByteArray() << QByteArray() << std::optional<bool>(true);
        QTest::newRow("sway") << "sway" << QByteArray() << QByteArray() << QByteArray() << std::optional<bool>(true);
        // A dark kdeglobals is present and must be ignored: outside Plasma it says nothing about
        // the panel, so the answer stays empty and is not a guess.
        QTest::newRow("XFCE: unknown") << "XFCE" << QByteArray() << darkGlobals << QByteArray() << std::optional<bool>();
        QTest::newRow("no desktop named") << "" << QByteArray() << QByteArray() << QByteArray() << std::optional<bool>();
    }
    void panelDark()
    {
        QFETCH(QString, desktop);
        QFETCH(QByteArray, plasmarc);
        QFETCH(QByteArray, kdeglobals);
        QFETCH(QByteArray, themeColors);
        QFETCH(std::optional<bool>, dark);
        QTemporaryDir home;
        // Starts empty and does not inherit the process's variables, so nothing set on the machine
        // can change a row's result.
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        // The system's folders are the machine's: the themes Plasma ships are read from there
        // when installed, else from copies here as Plasma 5.27 ships them.
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("etc-xdg")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("share")));
        const QString themes = home.filePath(QStringLiteral("share/plasma/desktoptheme/"));
        // The default theme gets no "colors" file, which is what makes its panel follow the colour
        // scheme in kdeglobals.
        write(themes + QStringLiteral("default/metadata.json"), "{}");
        write(themes + QStringLiteral("breeze-dark/colors"), "[Colors:Window]\nBackgroundNormal=49,54,59\n");
        write(themes + QStringLiteral("breeze-light/colors"), "[Colors:Window]\nBackgroundNormal=239,240,241\n");
        if (!plasmarc.isEmpty())
            write(home.filePath(QStringLiteral(".config/plasmarc")), plasmarc);
        if (!kdeglobals.isEmpty())
            write(home.filePath(QStringLiteral(".config/kdeglobals")), kdeglobals);
        if (!themeColors.isEmpty())
            write(home.filePath(QStringLiteral(".local/share/plasma/desktoptheme/mine/colors")), themeColors);
        // Compares optionals, so an unknown panel and a light one count as different results.
        QCOMPARE(PanelShade::panelDark(env), dark);
    }

    // The themes as this machine's Plasma ships them, when it is installed.
    void shippedThemes()
    {
        // Both themes must be present, as the test below uses one after the other.
        for (const char *theme : {"breeze-dark", "breeze-light"}) {
            if (!QFile::exists(QStringLiteral("/usr/share/plasma/desktoptheme/%1/colors").arg(QLatin1String(theme))))
                QSKIP("Plasma's themes are not installed");
        }
        QTemporaryDir home;
        QProcessEnvironment env;
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
        // Points at a folder that does not exist, to keep the machine's system-wide configuration
        // out. XDG_DATA_DIRS is left unset on purpose here: the installed themes are to be found
        // through the default data folders.
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("none")));
        write(home.filePath(QStringLiteral(".config/plasmarc")), "[Theme]\nname=breeze-dark\n");
        QCOMPARE(PanelShade::panelDark(env), std::optional<bool>(true));
        // Replaces the dark theme in the same home. The scheme written next is dark, so a light
        // result can come only from the colours of breeze-light itself.
        write(home.filePath(QStringLiteral(".config/plasmarc")), "[Theme]\nname=breeze-light\n");
        write(home.filePath(QStringLiteral(".config/kdeglobals")), "[Colors:Window]\nBackgroundNormal=32,35,38\n");
        QCOMPARE(PanelShade::panelDark(env), std::optional<bool>(false));
    }
};

// The test reads files and variables only, so it runs without a display.
QTEST_GUILESS_MAIN(TestPanelShade)
#include "tst_panel_shade.moc"
