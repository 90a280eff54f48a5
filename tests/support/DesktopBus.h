#pragma once

// The desktop's side of the private session bus, for tests: a notification server that records
// every banner, and a tray host (StatusNotifierWatcher) that receives status items and reads
// their properties back the way a panel does.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

struct NotifyCall {
    QString app;
    uint replaces = 0;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
    uint id = 0;
};

// A minimal org.freedesktop.Notifications server that records every Notify. Register it on a
// connection of its own (see registerOn), as a real server speaks from its own process.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<NotifyCall> calls;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions"), QStringLiteral("body-markup")};
    uint nextId = 41;

    bool registerOn(QDBusConnection bus);
    void unregisterFrom(QDBusConnection bus);

public Q_SLOTS:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int timeout);
    QStringList GetCapabilities() { return capabilities; }
    // What notify-send asks before it posts.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("Varnel tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("recorder");
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
    void notified();
};

// What a panel offers tray items. It lives on a thread of its own: Qt asks it a blocking
// question from the main thread before it creates the first tray icon.
class TrayWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const;

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

// A TrayWatcher on its own thread and bus connection, registered under the well-known name.
class TrayHost {
public:
    TrayHost() = default;
    ~TrayHost();
    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;

    bool start();
    QStringList items() const { return m_watcher ? m_watcher->items() : QStringList{}; }

    // A property of the item at `service` (its "/StatusNotifierItem" object).
    static QVariant itemProperty(const QString &service, const QString &name);
    // ToolTip is (icon name, icon images, title, text); this gives "title|text".
    static QString toolTip(const QString &service);
    // The largest of the item's icon pixmaps.
    static QImage icon(const QString &service);

private:
    QThread m_thread;
    TrayWatcher *m_watcher = nullptr;
};

// The largest image of an a(iiay) icon list, ARGB32 in network byte order.
QImage largestImage(const QDBusArgument &arg);
// Whether an opaque pixel has exactly this colour.
bool hasColour(const QImage &image, QRgb colour);
