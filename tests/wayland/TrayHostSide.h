#pragma once
// The desktop's side of a status item, read over the session bus as the panel reads it: who owns
// the watcher, which items it holds, and its menu (com.canonical.dbusmenu), driven
// as the host drives it when the user opens the menu and clicks an entry.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace TrayHostSide {

inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");

// The process that owns `name` on the session bus.
inline qint64 ownerPid(const QString &name)
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(name);
    return pid.isValid() ? qint64(pid.value()) : 0;
}

inline QVariant property(const QString &service, const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
}

inline bool hostRegistered()
{
    return property(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                    QStringLiteral("IsStatusNotifierHostRegistered"))
        .toBool();
}

// An item the watcher holds: its bus name and object path.
struct Item {
    QString service;
    QString path;
};

// The item the watcher holds for the process `pid`, if any. Plasma's watcher lists "service/path"
// or a bare service name (then the object is /StatusNotifierItem); GNOME's AppIndicator extension
// lists "service@path".
inline std::optional<Item> itemOf(qint64 pid)
{
    const QStringList items = property(kWatcher, QStringLiteral("/StatusNotifierWatcher"), kWatcher,
                                       QStringLiteral("RegisteredStatusNotifierItems"))
                                  .toStringList();
    for (const QString &entry : items) {
        qsizetype at = entry.indexOf(QLatin1Char('@'));
        const qsizetype slash = at < 0 ? entry.indexOf(QLatin1Char('/')) : at + 1;
        if (at < 0)
            at = slash;
        Item item{at < 0 ? entry : entry.left(at), slash < 0 ? QStringLiteral("/StatusNotifierItem") : entry.mid(slash)};
        if (ownerPid(item.service) == pid)
            return item;
    }
    return std::nullopt;
}

inline QVariant itemProperty(const Item &item, const QString &name)
{
    return property(item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"), name);
}

// One entry of a dbusmenu layout.
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
    QList<MenuEntry> children;

    QString label() const { return properties.value(QStringLiteral("label")).toString().remove(QLatin1Char('_')); }
    bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    const MenuEntry *find(const QString &text) const
    {
        if (label() == text)
            return this;
        for (const MenuEntry &child : children) {
            if (const MenuEntry *found = child.find(text))
                return found;
        }
        return nullptr;
    }
    QStringList labels() const
    {
        QStringList out;
        for (const MenuEntry &child : children) {
            if (child.visible() && !child.label().isEmpty())
                out.append(child.label());
        }
        return out;
    }
};

// (ia{sv}av), each child a variant holding the same.
inline MenuEntry readEntry(const QDBusArgument &arg)
{
    MenuEntry entry;
    arg.beginStructure();
    arg >> entry.id;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString key;
        QDBusVariant value;
        arg.beginMapEntry();
        arg >> key >> value;
        arg.endMapEntry();
        entry.properties.insert(key, value.variant());
    }
    arg.endMap();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        entry.children.append(readEntry(qvariant_cast<QDBusArgument>(child.variant())));
    }
    arg.endArray();
    arg.endStructure();
    return entry;
}

inline QDBusMessage menuCall(const Item &item, const QString &menuPath, const QString &method, const QVariantList &args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(item.service, menuPath, QStringLiteral("com.canonical.dbusmenu"), method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::BlockWithGui, 5000);
}

// What the host does when the user opens the menu: AboutToShow on the root, then the whole
// layout. Empty (id -1) when the item answered neither.
inline MenuEntry openMenu(const Item &item, const QString &menuPath)
{
    menuCall(item, menuPath, QStringLiteral("AboutToShow"), {0});
    const QDBusMessage reply = menuCall(item, menuPath, QStringLiteral("GetLayout"),
                                        {0, -1, QStringList{}});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return MenuEntry{-1, {}, {}};
    return readEntry(qvariant_cast<QDBusArgument>(reply.arguments().at(1)));
}

// A click on an entry, as the host reports it.
inline bool click(const Item &item, const QString &menuPath, int id)
{
    const QDBusMessage reply = menuCall(item, menuPath, QStringLiteral("Event"),
                                        {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(QString())),
                                         uint(QDateTime::currentSecsSinceEpoch())});
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace TrayHostSide
