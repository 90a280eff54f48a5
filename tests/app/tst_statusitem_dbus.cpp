// The status item as a tray host sees it: a small StatusNotifierWatcher on the private session
// bus receives the item, and the test reads its icon and tooltip back over D-Bus.
#include "DesktopBus.h"
#include "TestHttpServer.h"
#include "app/AppDelegate.h"
#include "app/SettingsStore.h"
#include "model/Model.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray sessions(int needs, int working)
{
    QByteArray list;
    for (int i = 0; i < needs + working; ++i)
        list += QByteArray(list.isEmpty() ? "" : ",") + "{\"id\":\"c" + QByteArray::number(i)
            + "\",\"vis\":\"visible\",\"state\":\"" + (i < needs ? "needs_you" : "working") + "\"}";
    return "{\"sessions\":[" + list + "],\"limits\":{\"windows\":[]},\"now\":0}";
}

// Counts the D-Bus signals it is connected to.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void seen() { ++count; }
};

} // namespace

class TestStatusItemDBus : public QObject {
    Q_OBJECT
    TrayHost m_tray;
    TestHttpServer m_service;
    int m_needs = 3;
    int m_working = 2;

private Q_SLOTS:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("No session bus (run under scripts/with-session)");
        QVERIFY(m_tray.start());
        m_service.setHandler([this](const TestHttpServer::Request &) {
            TestHttpServer::Response r;
            r.body = sessions(m_needs, m_working);
            return r;
        });
        qputenv("VARNEL_BASE", m_service.base().toUtf8());
    }

    void iconAndTooltipCarryTheCounters()
    {
        QTemporaryDir dir;
        useSettingsRoot(dir.path());
        std::unique_ptr<QSettings> settings = openAppSettings();
        settings->setValue(QStringLiteral("firstRunDone"), true);
        FakeSystemAppearance appearance;
        FakeAppearanceNotifier changes;
        FakeLoginItem login;
        FakeUrlOpener opener;
        AppDelegate d(*settings, PlatformServices{appearance, changes, login, opener});
        d.applicationDidFinishLaunching();
        QTRY_COMPARE(plainText(d.statusTitleShown()), QStringLiteral(" 3! 2"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_tray.items().isEmpty(), 10000);
        const QString item = m_tray.items().first();

        QTRY_VERIFY_WITH_TIMEOUT(TrayHost::toolTip(item).contains(QStringLiteral("Varnel 3! 2")), 10000);

        const QImage icon = TrayHost::icon(item);
        QVERIFY(!icon.isNull());
        QVERIFY(hasColour(icon, kSystemOrange.rgb()));

        // Nobody waits any more: no orange left, and the tooltip follows.
        m_needs = 0;
        QTRY_COMPARE_WITH_TIMEOUT(plainText(d.statusTitleShown()), QStringLiteral(" 2"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !hasColour(TrayHost::icon(item), kSystemOrange.rgb()),
            10000);

        // Polls that change nothing tell the tray host nothing: no icon drawn and sent again
        // every 2 s, waking the panel for the same picture.
        QSignalSpy polled(d.model(), &Model::polled);
        QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 1, 10000);
        SignalCounter sent;
        QDBusConnection bus = QDBusConnection::sessionBus();
        for (const char *signal : {"NewIcon", "NewToolTip"})
            QVERIFY(bus.connect(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
                                QString::fromLatin1(signal), &sent, SLOT(seen())));
        polled.clear();
        QTRY_VERIFY_WITH_TIMEOUT(polled.size() >= 3, 20000);
        QCOMPARE(sent.count, 0);

        // A change still goes through at once.
        m_needs = 1;
        QTRY_VERIFY_WITH_TIMEOUT(sent.count > 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(TrayHost::toolTip(item).contains(QStringLiteral("Varnel 1! 2")), 10000);
    }
};

QTEST_MAIN(TestStatusItemDBus)
#include "tst_statusitem_dbus.moc"
