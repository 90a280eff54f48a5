/*
 * Shows banners through the session's notification server and routes clicks back to the handlers.
 * A post goes to send(), which issues an asynchronous Notify; notifyFinished() then stores the
 * server's id, and the signal slots use that id to find the link, the button keys and the request.
 * A banner posted while its entry has a call in flight waits in that entry. The maps keyed by
 * server id and the entries have to change together, whether on a reply, a close or the loss of
 * the server.
 */
#include "platform/linux/DBusNotificationCenter.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QVariantMap>

namespace {

QString service() { return QString::fromLatin1(DBusNotificationCenter::kService); }
QString path() { return QString::fromLatin1(DBusNotificationCenter::kPath); }
QString interface() { return QString::fromLatin1(DBusNotificationCenter::kInterface); }

// Only the three characters the notification markup reacts to; quotes are fine in text.
QString escapeMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand that an escape brings in is not escaped again.
    for (const QChar c : text) {
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else
            out += c;
    }
    return out;
}

} // namespace

DBusNotificationCenter::DBusNotificationCenter(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
    // SLOT() names the slots as text, so changing their parameters still compiles but breaks the
    // connection at run time.
    m_bus.connect(service(), path(), interface(), QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service(), path(), interface(), QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));

    // A notification server that starts or stops after us changes whether banners can show.
    auto *watcher = new QDBusServiceWatcher(service(), m_bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // An empty owner means nobody holds the name now. Clearing the entries also drops
                // waiting banners, and a late Notify reply finds no entry unless the request was
                // posted again.
                if (newOwner.isEmpty()) {
                    // Ids of the server that went away mean nothing to the next one.
                    m_entries.clear();
                    m_requestOf.clear();
                    m_links.clear();
                    m_actionKeys.clear();
                }
                // Called for both arrival and loss without saying which, so the handler has to
                // query again to learn the state.
                if (m_onPermissionChanged)
                    m_onPermissionChanged();
            });
}

void DBusNotificationCenter::queryPermission(std::function<void(BannerPermission)> done)
{
    // GetCapabilities proves a server answers (starting it if it is bus-activatable) and tells
    // whether it reads markup in the body.
    QDBusMessage call =
        QDBusMessage::createMethodCall(service(), path(), interface(), QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, done = std::move(done)](QDBusPendingCallWatcher *w) {
                QDBusPendingReply<QStringList> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    if (done)
                        done(BannerPermission::Unknown);
                    return;
                }
                // Only a successful answer updates this; after an error the earlier value stays.
                // Posting does not wait for it, so a banner sent before the first answer has its
                // body escaped.
                m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
                if (done)
                    done(BannerPermission::Allowed);
            });
}

void DBusNotificationCenter::requestPermission(std::function<void(BannerPermission)> done)
{
    queryPermission(std::move(done));
}

void DBusNotificationCenter::post(const Banner &banner)
{
    // The first post for a request creates its entry here, with server id 0 and nothing in flight.
    Entry &entry = m_entries[banner.requestId];
    // Posting A, B and C in quick succession sends A, keeps B, overwrites B with C, and sends C
    // once A's reply arrives.
    if (entry.inFlight) {
        // The server has not told us the id of the previous banner yet; this one replaces it
        // as soon as it does (only the newest waiting banner matters).
        entry.waiting = banner;
        return;
    }
    send(banner);
}

void DBusNotificationCenter::send(const Banner &banner)
{
    Entry &entry = m_entries[banner.requestId];
    // notifyFinished() clears this on success and on error alike; left set, later banners of the
    // request would only wait.
    entry.inFlight = true;

    // Notify takes actions as a flat list of key, label, key, label: a banner with a link and one
    // button gives four strings.
    QStringList actions;
    if (!banner.link.isEmpty())
        actions << QStringLiteral("default") << QStringLiteral("Apri");
    for (const BannerAction &a : banner.actions)
        actions << a.key << a.label;

    QVariantMap hints;
    // The alert sound is played by us, separately.
    hints.insert(QStringLiteral("suppress-sound"), true);
    if (!banner.threadId.isEmpty())
        hints.insert(QString::fromLatin1(kThreadHint), banner.threadId);
    if (!m_desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);

    QDBusMessage call =
        QDBusMessage::createMethodCall(service(), path(), interface(), QStringLiteral("Notify"));
    // The arguments must keep Notify's order and D-Bus types. A server id of 0 asks for a new
    // banner, another value asks to replace that one, and the final -1 leaves the expiry to the
    // server.
    call << QStringLiteral("Varnel") << entry.serverId << QString() << banner.title
         << (m_bodyMarkup ? escapeMarkup(banner.body) : banner.body) << actions << hints
         << qint32(-1);

    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const QString requestId = banner.requestId;
    // The banner is captured by value because its link and keys can be stored only when the reply
    // brings the id.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, requestId, banner](QDBusPendingCallWatcher *w) { notifyFinished(requestId, banner, w); });
}

void DBusNotificationCenter::notifyFinished(const QString &requestId, const Banner &banner,
                                            QDBusPendingCallWatcher *w)
{
    QDBusPendingReply<uint> reply = *w;
    w->deleteLater();
    auto it = m_entries.find(requestId);
    if (it == m_entries.end())
        return; // the server went away meanwhile
    it->inFlight = false;
    if (!reply.isError()) {
        const uint id = reply.value();
        // The server may answer with a new id instead of reusing the old one. If 4 was to be
        // replaced and 5 comes back, the records of 4 go, so later signals for it are ignored.
        if (it->serverId != 0 && it->serverId != id) {
            m_requestOf.remove(it->serverId);
            m_links.remove(it->serverId);
            m_actionKeys.remove(it->serverId);
        }
        it->serverId = id;
        m_requestOf.insert(id, requestId);
        // A replacement can keep its id, so what the previous banner left must be removed when the
        // new one has no link; otherwise a click would open the old one. The keys below follow the
        // same rule.
        if (banner.link.isEmpty())
            m_links.remove(id);
        else
            m_links.insert(id, banner.link);
        QStringList keys;
        for (const BannerAction &a : banner.actions)
            keys << a.key;
        if (keys.isEmpty())
            m_actionKeys.remove(id);
        else
            m_actionKeys.insert(id, keys);
    }
    // Reached after an error too, so a waiting banner still gets its own attempt. It is taken out
    // before send() marks the entry in flight again, leaving the slot free for later posts.
    if (it->waiting) {
        const Banner next = *it->waiting;
        it->waiting.reset();
        send(next);
    }
}

void DBusNotificationCenter::setClickHandler(std::function<void(const QString &)> handler)
{
    m_onClick = std::move(handler);
}

void DBusNotificationCenter::setActionHandler(std::function<void(const QString &)> handler)
{
    m_onAction = std::move(handler);
}

void DBusNotificationCenter::setPermissionChangedHandler(std::function<void()> handler)
{
    m_onPermissionChanged = std::move(handler);
}

uint DBusNotificationCenter::serverId(const QString &requestId) const
{
    // An unknown request yields a default entry, hence 0, and value() does not insert one.
    return m_entries.value(requestId).serverId;
}

void DBusNotificationCenter::onActionInvoked(uint id, const QString &actionKey)
{
    // Other applications' banners share the signal; only our own ids have links and keys here.
    if (actionKey != QLatin1String("default")) {
        // The handler receives the key alone, not the banner it came from, so a key has to
        // identify its action by itself.
        if (m_onAction && m_actionKeys.value(id).contains(actionKey))
            m_onAction(actionKey);
        return;
    }
    const auto it = m_links.constFind(id);
    if (it == m_links.constEnd())
        return;
    // Copied first, since the handler may post or otherwise change m_links and invalidate the
    // iterator.
    const QString link = *it;
    if (m_onClick)
        m_onClick(link);
}

void DBusNotificationCenter::onNotificationClosed(uint id, uint)
{
    // The server forgets a closed banner, so the next one for its request starts afresh.
    const auto it = m_requestOf.constFind(id);
    if (it == m_requestOf.constEnd())
        return;
    // Copied because the erase below destroys the string the iterator refers to.
    const QString requestId = *it;
    m_requestOf.erase(it);
    m_links.remove(id);
    m_actionKeys.remove(id);
    auto entry = m_entries.find(requestId);
    // Only an entry that still points at the closed banner goes back to 0, which makes the next
    // Notify ask for a new one.
    if (entry != m_entries.end() && entry->serverId == id)
        entry->serverId = 0;
}
