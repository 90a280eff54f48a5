/*
 * Plays the desktop's end of a D-Bus session: it answers notification calls by recording them and
 * collects the addresses of tray items that register. Registrations arrive on the watcher's own
 * thread while a test reads the list from another, so a mutex guards that list. An address from
 * the list is then passed to the static readers, which fetch a property over a second connection
 * and unpack it. Tooltip and icon share one image decoder, and its result can be checked for a
 * colour.
 */
#include "DesktopBus.h"

#include <QDBusVariant>
#include <QMutexLocker>
#include <QtEndian>

bool NotificationServer::registerOn(QDBusConnection bus)
{
    // The object goes up before the name, so a client that sees the name finds something behind
    // it; unregistering runs in reverse.
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
           && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void NotificationServer::unregisterFrom(QDBusConnection bus)
{
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

uint NotificationServer::Notify(const QString &app, uint replaces, const QString &, const QString &summary,
                                const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
{
    // A replacement keeps its id and uses up no new one: with nextId at 41, a first banner gets
    // 41, replacing 41 returns 41, and the next new banner gets 42.
    const uint id = replaces != 0 ? replaces : nextId++;
    calls.append(NotifyCall{app, replaces, summary, body, actions, hints, timeout, id});
    emit notified();
    return id;
}

QStringList TrayWatcher::items() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

void TrayWatcher::RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message)
{
    QMutexLocker lock(&m_mutex);
    // An item may name itself by path only; it then lives at the caller's own address.
    m_items << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
}

namespace {
const QString kTrayConnection = QStringLiteral("tray-host");
}

TrayHost::~TrayHost()
{
    // No watcher means start() never got a connection, so the thread isn't running either.
    if (!m_watcher)
        return;
    // Cut the bus first so no further call is queued, then stop the thread; only after wait() can
    // the watcher be deleted from here.
    QDBusConnection::disconnectFromBus(kTrayConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_watcher;
}

bool TrayHost::start()
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kTrayConnection);
    if (!bus.isConnected())
        return false;
    m_watcher = new TrayWatcher;
    m_watcher->moveToThread(&m_thread);
    m_thread.start();
    return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), m_watcher,
                              QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties)
           && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

QVariant TrayHost::itemProperty(const QString &service, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    // BlockWithGui keeps this thread's events running during the wait, so an item living on the
    // same thread can still answer.
    const QDBusMessage reply = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"))
                                   .call(get, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QString TrayHost::toolTip(const QString &service)
{
    const QVariant v = itemProperty(service, QStringLiteral("ToolTip"));
    if (!v.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument arg = v.value<QDBusArgument>();
    QString iconName, title, text;
    arg.beginStructure();
    arg >> iconName;
    // Called only to step past the images; the fields must be read in order to reach the title.
    largestImage(arg);
    arg >> title >> text;
    arg.endStructure();
    return title + QLatin1Char('|') + text;
}

QImage TrayHost::icon(const QString &service)
{
    const QVariant v = itemProperty(service, QStringLiteral("IconPixmap"));
    if (!v.canConvert<QDBusArgument>())
        return {};
    return largestImage(v.value<QDBusArgument>());
}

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
        // A 24x24 image needs 2304 bytes. Mismatched or empty entries are skipped, and on equal
        // area the earlier one stays.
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
    // Only the RGB part of the colour counts, whatever its alpha; a null image gives false.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255 && (image.pixel(x, y) & 0xffffff) == (colour & 0xffffff))
                return true;
    return false;
}
