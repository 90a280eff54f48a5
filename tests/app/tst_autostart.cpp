// The login item as an XDG autostart entry, in a temporary config folder.
#include "platform/linux/XdgAutostart.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Runs XdgAutostart against real files in temporary folders, so the entry on disk is the only
// state between a call and its check. The tests either let setEnabled() write varnel.desktop and
// read it back, or write the file themselves and ask enabled() or followProgram() what they make
// of it. Both setEnabled() and followProgram() return an empty string on success, which is why
// success is compared with QString(). Each test makes its own folder, so their order does not
// matter.
class TestAutostart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writtenAndRemoved()
    {
        QTemporaryDir home;
        // QTemporaryDir creates only the home folder. Neither config nor autostart exists yet, so
        // setEnabled(true) has to create both levels.
        const QString dir = home.path() + QStringLiteral("/config/autostart");
        XdgAutostart login(dir, QStringLiteral("/opt/varnel/bin/varnel"));
        QVERIFY(!login.enabled());
        QVERIFY(!login.needsApproval());

        QCOMPARE(login.setEnabled(true), QString());
        QVERIFY(login.enabled());
        QFile file(dir + QStringLiteral("/varnel.desktop"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        // The newline in front ties each key to the start of a line: a line
        // "TryExec=/opt/varnel/bin/varnel" would not pass for the Exec key.
        QVERIFY(text.contains("\nType=Application\n"));
        QVERIFY(text.contains("\nName=Varnel\n"));
        QVERIFY(text.contains("\nExec=/opt/varnel/bin/varnel\n"));
        file.close();

        // Registering twice is harmless; unregistering twice too.
        QCOMPARE(login.setEnabled(true), QString());
        QCOMPARE(login.setEnabled(false), QString());
        QVERIFY(!QFile::exists(file.fileName()));
        QVERIFY(!login.enabled());
        QCOMPARE(login.setEnabled(false), QString());
    }

    void hiddenEntryIsOff_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("plain") << QByteArray("[Desktop Entry]\nType=Application\nExec=varnel\n") << true;
        // The file exists in every row, so its mere presence must not count as enabled: either of
        // these two keys turns it off.
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nType=Application\nExec=varnel\nHidden=true\n") << false;
        QTest::newRow("gnome off")
            << QByteArray("[Desktop Entry]\nExec=varnel\nX-GNOME-Autostart-enabled=false\n") << false;
    }
    void hiddenEntryIsOff()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        QFile file(dir.path() + QStringLiteral("/varnel.desktop"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(entry);
        // Closing flushes the buffered text, so enabled(), which opens the file by itself, sees
        // the whole entry.
        file.close();
        QCOMPARE(XdgAutostart(dir.path(), QStringLiteral("varnel")).enabled(), enabled);
    }

    void failureIsReportedInWords()
    {
        QTemporaryDir dir;
        // A plain file where the folder should be.
        QFile blocker(dir.path() + QStringLiteral("/autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The folder's path is that of a plain file, so no entry can be created below it. This
        // fails for root as well, which a folder without write permission would not.
        XdgAutostart login(blocker.fileName(), QStringLiteral("/usr/bin/varnel"));
        const QString error = login.setEnabled(true);
        QVERIFY(!error.isEmpty());
        QVERIFY(error.contains(blocker.fileName()));
        QVERIFY(!login.enabled());
    }

    // Enabled from one copy of Varnel (the build tree, say) and started from another (the
    // package): the entry follows the copy that runs. Anything else about the entry stays.
    void entryFollowsTheRunningProgram_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("rewritten");
        const QByteArray other = XdgAutostart::desktopEntry(QStringLiteral("/home/u/varnel/build/bin/varnel"));
        QTest::newRow("another copy") << other << true;
        QTest::newRow("another copy, quoted")
            << XdgAutostart::desktopEntry(QStringLiteral("/home/u/My Varnel/bin/varnel")) << true;
        // Exec already names the running program, so the file must stay byte for byte; writing it
        // afresh would drop the added key.
        QTest::newRow("this copy, a desktop's key added")
            << QByteArray(XdgAutostart::desktopEntry(QStringLiteral("/usr/bin/varnel")) + "X-GNOME-Autostart-Delay=5\n")
            << false;
        // The program differs here too, but a rewrite would lose Hidden=true and so switch the
        // login item back on.
        QTest::newRow("another copy, switched off") << QByteArray(other + "Hidden=true\n") << false;
        QTest::newRow("no entry") << QByteArray() << false;
    }
    void entryFollowsTheRunningProgram()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, rewritten);
        QTemporaryDir dir;
        XdgAutostart login(dir.path(), QStringLiteral("/usr/bin/varnel"));
        QFile file(login.entryPath());
        if (!entry.isEmpty()) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(entry);
            file.close();
        }

        QCOMPARE(login.followProgram(), QString());

        // Without an entry the login item is off, and followProgram() must not create one.
        if (entry.isEmpty()) {
            QVERIFY(!file.exists());
            return;
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        QCOMPARE(now, rewritten ? XdgAutostart::desktopEntry(QStringLiteral("/usr/bin/varnel")) : entry);
        QVERIFY(now.contains("\nIcon=varnel\n"));
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/varnel" << "/usr/bin/varnel";
        QTest::newRow("space") << "/home/u/My Apps/varnel" << "\"/home/u/My Apps/varnel\"";
        // Two layers of escaping: the quoted Exec argument needs \$ for a dollar, and the
        // backslash is doubled again as a desktop entry string. The file therefore holds
        // "/opt/a\\$b/varnel", quotes included.
        QTest::newRow("dollar") << "/opt/a$b/varnel" << "\"/opt/a\\\\$b/varnel\"";
        // A percent sign starts a field code in Exec, so a literal one is doubled; that alone does
        // not call for quotes.
        QTest::newRow("percent") << "/opt/100%/varnel" << "/opt/100%%/varnel";
        QTest::newRow("quote") << "/opt/it's/varnel" << "\"/opt/it's/varnel\"";
    }
    void execQuoting()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(XdgAutostart::execQuote(program), exec);
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
