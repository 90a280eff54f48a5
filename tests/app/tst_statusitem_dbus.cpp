// The status item as a tray host sees it: a small StatusNotifierWatcher on the private session
// bus receives the item, and the test reads its icon and tooltip back over D-Bus.
#include "TestHttpServer.h"
#include "app/AppDelegate.h"
#include "app/SettingsStore.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

// What a panel offers tray items. It lives on a thread of its own: Qt asks it a blocking
// question from the main thread before it creates the first tray icon.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
    {
        QMutexLocker lock(&m_mutex);
        // An item may name itself by path only; it then lives at the caller's own address.
        m_items << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
    }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

namespace {

QVariant itemProperty(const QString &service, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"))
                                   .call(get, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// a(iiay): the largest image, ARGB32 in network byte order.
QImage largestImage(const QDBusArgument &arg)
{
    QImage best;
    arg.beginArray();
    while (!arg.atEnd()) {
        int w = 0, h = 0;
        QByteArray data;
        arg.beginStructure();
        arg >> w >> h >> data;
        arg.endStructure();
        if (w * h * 4 != data.size() || w * h <= best.width() * best.height())
            continue;
        QImage image(w, h, QImage::Format_ARGB32);
        const auto *src = reinterpret_cast<const quint32 *>(data.constData());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixel(x, y, qFromBigEndian(src[y * w + x]));
        best = image;
    }
    arg.endArray();
    return best;
}

bool hasColour(const QImage &image, QRgb colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255 && (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                return true;
    return false;
}

// ToolTip is (icon name, icon images, title, text); the title and text together.
QString readToolTip(const QString &item)
{
    const QVariant v = itemProperty(item, QStringLiteral("ToolTip"));
    if (!v.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument arg = v.value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    largestImage(arg);
    arg >> title >> text;
    arg.endStructure();
    return title + QLatin1Char('|') + text;
}

QByteArray sessions(int needs, int working)
{
    QByteArray list;
    for (int i = 0; i < needs + working; ++i)
        list += QByteArray(list.isEmpty() ? "" : ",") + "{\"id\":\"c" + QByteArray::number(i)
            + "\",\"vis\":\"visible\",\"state\":\"" + (i < needs ? "needs_you" : "working") + "\"}";
    return "{\"sessions\":[" + list + "],\"limits\":{\"windows\":[]},\"now\":0}";
}

} // namespace

class TestStatusItemDBus : public QObject {
    Q_OBJECT
    QThread m_thread;
    Watcher *m_watcher = nullptr;
    TestHttpServer m_service;
    int m_needs = 3;
    int m_working = 2;

private Q_SLOTS:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("watcher"));
        if (!bus.isConnected())
            QSKIP("No session bus (run under scripts/with-session)");
        m_watcher = new Watcher;
        m_watcher->moveToThread(&m_thread);
        m_thread.start();
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), m_watcher,
                                   QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        m_service.setHandler([this](const TestHttpServer::Request &) {
            TestHttpServer::Response r;
            r.body = sessions(m_needs, m_working);
            return r;
        });
        qputenv("VARNEL_BASE", m_service.base().toUtf8());
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
        m_thread.quit();
        m_thread.wait();
        delete m_watcher;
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
        QTRY_VERIFY_WITH_TIMEOUT(!m_watcher->items().isEmpty(), 10000);
        const QString item = m_watcher->items().first();

        QTRY_VERIFY_WITH_TIMEOUT(readToolTip(item).contains(QStringLiteral("Varnel 3! 2")), 10000);

        const QVariant pixmaps = itemProperty(item, QStringLiteral("IconPixmap"));
        QVERIFY(pixmaps.canConvert<QDBusArgument>());
        const QImage icon = largestImage(pixmaps.value<QDBusArgument>());
        QVERIFY(!icon.isNull());
        QVERIFY(hasColour(icon, kSystemOrange.rgb()));

        // Nobody waits any more: no orange left, and the tooltip follows.
        m_needs = 0;
        QTRY_COMPARE_WITH_TIMEOUT(plainText(d.statusTitleShown()), QStringLiteral(" 2"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !hasColour(largestImage(itemProperty(item, QStringLiteral("IconPixmap")).value<QDBusArgument>()),
                       kSystemOrange.rgb()),
            10000);
    }
};

QTEST_MAIN(TestStatusItemDBus)
#include "tst_statusitem_dbus.moc"
