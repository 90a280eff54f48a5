/*
 * Checks how FreedesktopSoundTheme lists sounds and turns a name into a file. One temporary
 * folder, filled once with empty files before the first test, serves the listing and lookup tests,
 * so names alone decide the results and no audio is read. Each test builds its own theme object,
 * either on that folder or, without arguments, on what the system has installed. The
 * installed-theme test skips itself when that theme lists nothing.
 */
#include "platform/linux/FreedesktopSoundTheme.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TestSoundTheme : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString folder() const { return dir.path() + QStringLiteral("/stereo"); }
    void touch(const QString &name)
    {
        // Opening for writing creates the file, and f closes it on leaving scope.
        QFile f(folder() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("stereo")));
        for (const char *name : {"bell.oga", "Alarm.ogg", "complete.oga", "b.wav", ".hidden.oga",
                                 "readme.txt", "dialog-warning.oga"})
            touch(QString::fromLatin1(name));
    }

    void namesAreSortedWithoutExtensionsOrHiddenFiles()
    {
        FreedesktopSoundTheme theme({folder()});
        // b.wav is listed next to the .oga and .ogg files, while readme.txt and .hidden.oga are
        // not.
        QCOMPARE(theme.names(), (QStringList{QStringLiteral("Alarm"), QStringLiteral("b"),
                                             QStringLiteral("bell"), QStringLiteral("complete"),
                                             QStringLiteral("dialog-warning")}));
    }

    void path_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("own name") << QStringLiteral("bell") << QStringLiteral("bell.oga");
        QTest::newRow("default name stands in") << QStringLiteral("Glass") << QStringLiteral("complete.oga");
        // Basso is a default name like Glass, but the file that stands in for it is not in this
        // folder.
        QTest::newRow("stand-in missing here") << QStringLiteral("Basso") << QString();
        QTest::newRow("unknown") << QStringLiteral("Frog") << QString();
        // From the stereo folder this leads back to bell.oga, which exists, so the empty result
        // comes from the name being refused and not from a missing file.
        QTest::newRow("no way out") << QStringLiteral("../stereo/bell") << QString();
        QTest::newRow("hidden") << QStringLiteral(".hidden") << QString();
        QTest::newRow("other extension") << QStringLiteral("readme") << QString();
    }
    void path()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        FreedesktopSoundTheme theme({folder()});
        const QString found = theme.path(name);
        QCOMPARE(found.isEmpty() ? QString() : QFileInfo(found).fileName(), file);
    }

    void installedThemeCoversEveryDefault()
    {
        // Each default sound of the alert events has its stand-in in the installed theme.
        FreedesktopSoundTheme theme;
        if (theme.names().isEmpty())
            QSKIP("sound-theme-freedesktop is not installed");
        QVERIFY(theme.names().contains(QStringLiteral("complete")));
        for (const char *name : {"Glass", "Pop", "Tink", "Bottle", "Submarine", "Sosumi", "Basso"})
            QVERIFY2(!theme.path(QString::fromLatin1(name)).isEmpty(), name);
    }
};

QTEST_GUILESS_MAIN(TestSoundTheme)
#include "tst_sound_theme.moc"
