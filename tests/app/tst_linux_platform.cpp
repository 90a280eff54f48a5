// The Linux backends that speak D-Bus, on the private session bus of the test run.
#include "platform/BackgroundSpeechSynthesizer.h"
#include "platform/linux/DBusSingleInstance.h"
#include "platform/linux/PortalAppearanceNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QSemaphore>
#include <QThread>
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
        // The bus handles one connection's messages in order: once it has answered a call made
        // after the match rule, the rule is in place and the portal may speak.
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.portal.Desktop")));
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

    void speechStartsInTheBackgroundOnlyWhenNeeded()
    {
        // An engine whose start the test holds up, as a speech service that takes its time to
        // start and list its voices; it records on which thread it works.
        struct Recorder : SpeechSynthesizer {
            QStringList *log;
            QList<QThread *> *threads;
            explicit Recorder(QStringList *l, QList<QThread *> *t) : log(l), threads(t) {}
            QList<SpeechVoice> voices() override
            {
                *threads << QThread::currentThread();
                return {{"v", "Voce", "it-IT"}};
            }
            void say(const QString &text, double, const QString &, const QLocale &) override
            {
                *threads << QThread::currentThread();
                *log << text;
            }
            void stop() override { *log << QStringLiteral("stop"); }
        };
        QStringList log;
        QList<QThread *> threads;
        QSemaphore mayStart;
        QAtomicInt created = 0;
        auto speech = std::make_unique<BackgroundSpeechSynthesizer>([&] {
            mayStart.acquire();
            ++created;
            return std::make_unique<Recorder>(&log, &threads);
        });
        int told = 0;
        speech->setVoicesChanged([&] { ++told; });

        // Stopping does not start anything.
        speech->stop();
        QVERIFY(!speech->started());

        // Asking for the voices starts the engine and returns at once, while the engine is
        // still held up: nothing is known yet.
        QVERIFY(speech->voices().isEmpty());
        QVERIFY(speech->started());
        // Said before the engine is up: it is spoken once it is, in order.
        speech->say(QStringLiteral("Permesso da dare"), 1, {}, QLocale(QLocale::Italian));
        speech->stop();
        QCOMPARE(created.loadRelaxed(), 0);
        QCOMPARE(told, 0);

        mayStart.release();
        QTRY_COMPARE(told, 1);
        QCOMPARE(speech->voices().size(), 1);
        QCOMPARE(created.loadRelaxed(), 1);
        speech.reset(); // waits for the engine's thread, which has done everything asked of it
        QCOMPARE(log, (QStringList{"Permesso da dare", "stop"}));
        QCOMPARE(threads.size(), 2);
        for (QThread *thread : threads)
            QVERIFY(thread != QThread::currentThread());
    }
};

QTEST_MAIN(TestLinuxPlatform)
#include "tst_linux_platform.moc"
