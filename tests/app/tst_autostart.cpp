// The login item as an XDG autostart entry, in a temporary config folder.
#include "platform/linux/XdgAutostart.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestAutostart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void writtenAndRemoved()
    {
        QTemporaryDir home;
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
        XdgAutostart login(blocker.fileName(), QStringLiteral("/usr/bin/varnel"));
        const QString error = login.setEnabled(true);
        QVERIFY(!error.isEmpty());
        QVERIFY(error.contains(blocker.fileName()));
        QVERIFY(!login.enabled());
    }

    void execQuoting_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/varnel" << "/usr/bin/varnel";
        QTest::newRow("space") << "/home/u/My Apps/varnel" << "\"/home/u/My Apps/varnel\"";
        QTest::newRow("dollar") << "/opt/a$b/varnel" << "\"/opt/a\\\\$b/varnel\"";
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
