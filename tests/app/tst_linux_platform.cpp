// The Linux backends that speak D-Bus, on the private session bus of the test run.
#include "platform/LazySpeechSynthesizer.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/PortalAppearanceNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QtTest>

// A stand-in for the desktop portal: owns its name and announces a setting change.
static bool emitSettingChanged(QDBusConnection &portal, const QString &ns, const QString &key, uint value)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                     QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << ns << key << QVariant::fromValue(QDBusVariant(value));
    return portal.send(signal);
}

class TestLinuxPlatform : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("No session bus (run under scripts/with-session)");
    }

    void secondStartReopensTheFirst()
    {
        QDBusConnection firstBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("first"));
        QDBusConnection secondBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
        DBusSingleInstance first(firstBus);
        DBusSingleInstance second(secondBus);
        QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
        QVERIFY(first.claim());
        QVERIFY(!second.claim());
        QTRY_COMPARE(reopened.size(), 1);

        // Once the first has gone, the next start runs.
        firstBus.unregisterService(QString::fromLatin1(DBusSingleInstance::kService));
        QDBusConnection::disconnectFromBus(QStringLiteral("first"));
        QDBusConnection thirdBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("third"));
        DBusSingleInstance third(thirdBus);
        QVERIFY(third.claim());
        thirdBus.unregisterService(QString::fromLatin1(DBusSingleInstance::kService));
        QDBusConnection::disconnectFromBus(QStringLiteral("second"));
        QDBusConnection::disconnectFromBus(QStringLiteral("third"));
    }

    // A start given links hands them over instead of bringing the main window forward; a start
    // without them still only brings it forward.
    void secondStartHandsOverItsLinks()
    {
        QDBusConnection firstBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("first"));
        QDBusConnection laterBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("later"));
        DBusSingleInstance first(firstBus);
        QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
        QSignalSpy handed(&first, &SingleInstance::linksRequested);
        QVERIFY(first.claim());

        const QStringList links = {QStringLiteral("varnel-focus://x11?window=4194311"),
                                   QStringLiteral("varnel-focus://wezterm?pane=3")};
        QVERIFY(!DBusSingleInstance(laterBus).claim(links));
        QTRY_COMPARE(handed.size(), 1);
        QCOMPARE(handed.at(0).at(0).toStringList(), links);
        QCOMPARE(reopened.size(), 0);

        QVERIFY(!DBusSingleInstance(laterBus).claim({}));
        QTRY_COMPARE(reopened.size(), 1);
        QCOMPARE(handed.size(), 1);

        firstBus.unregisterService(QString::fromLatin1(DBusSingleInstance::kService));
        QDBusConnection::disconnectFromBus(QStringLiteral("first"));
        QDBusConnection::disconnectFromBus(QStringLiteral("later"));
    }

    void portalChangeIsNoticed()
    {
        QDBusConnection portal = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        QVERIFY(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        PortalAppearanceNotifier notifier;
        QVERIFY(notifier.listening());
        QSignalSpy changed(&notifier, &AppearanceNotifier::changed);
        // Let the match rule reach the bus before the portal speaks.
        QTest::qWait(200);
        QVERIFY(emitSettingChanged(portal, QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("font-name"), 0));
        QVERIFY(emitSettingChanged(portal, QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1));
        QTRY_COMPARE(changed.size(), 1);
        QTest::qWait(200);
        QCOMPARE(changed.size(), 1);
        portal.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }

    void paletteChangeIsNoticed()
    {
        PortalAppearanceNotifier notifier;
        QSignalSpy changed(&notifier, &AppearanceNotifier::changed);
        QPalette dark = QGuiApplication::palette();
        dark.setColor(QPalette::Window, Qt::black);
        QGuiApplication::setPalette(dark);
        QTRY_VERIFY(!changed.isEmpty());
    }

    void speechStartsOnlyWhenNeeded()
    {
        struct Recorder : SpeechSynthesizer {
            QStringList *log;
            explicit Recorder(QStringList *l) : log(l) {}
            QList<SpeechVoice> voices() override { return {{"v", "Voce", "it-IT"}}; }
            void say(const QString &text, double, const QString &, const QLocale &) override { *log << text; }
            void stop() override { *log << QStringLiteral("stop"); }
        };
        QStringList log;
        int created = 0;
        LazySpeechSynthesizer speech([&] {
            ++created;
            return std::make_unique<Recorder>(&log);
        });
        speech.stop();
        QCOMPARE(created, 0);
        speech.say(QStringLiteral("Permesso da dare"), 1, {}, QLocale(QLocale::Italian));
        QCOMPARE(created, 1);
        speech.stop();
        QCOMPARE(speech.voices().size(), 1);
        QCOMPARE(created, 1);
        QCOMPARE(log, (QStringList{"Permesso da dare", "stop"}));
    }
};

QTEST_MAIN(TestLinuxPlatform)
#include "tst_linux_platform.moc"
