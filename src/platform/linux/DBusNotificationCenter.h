#pragma once

#include "platform/NotificationCenter.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <optional>

class QDBusPendingCallWatcher;

// Banners as freedesktop notifications (org.freedesktop.Notifications on the session bus).
// A request id is honoured through Notify's replaces_id; a click is the "default" action.
// Banners are allowed while a notification server answers; there is no permission to ask for.
class DBusNotificationCenter : public QObject, public NotificationCenter {
    Q_OBJECT
public:
    static constexpr const char *kService = "org.freedesktop.Notifications";
    static constexpr const char *kPath = "/org/freedesktop/Notifications";
    static constexpr const char *kInterface = "org.freedesktop.Notifications";
    // Hint carrying the banner's thread, for servers that group by it.
    static constexpr const char *kThreadHint = "x-varnel-thread";

    explicit DBusNotificationCenter(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                                    QObject *parent = nullptr);

    // Sent as the "desktop-entry" hint when not empty, so the desktop can show the application's
    // own name and icon.
    void setDesktopEntry(const QString &name) { m_desktopEntry = name; }

    void queryPermission(std::function<void(BannerPermission)> done) override;
    void requestPermission(std::function<void(BannerPermission)> done) override;
    void post(const Banner &banner) override;
    void setClickHandler(std::function<void(const QString &link)> handler) override;
    void setActionHandler(std::function<void(const QString &key)> handler) override;
    void setPermissionChangedHandler(std::function<void()> handler) override;

    // The server's id of the banner last shown for a request id (0 when none), for inspection.
    uint serverId(const QString &requestId) const;

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    // What we know of the banners of one request id.
    struct Entry {
        uint serverId = 0;
        bool inFlight = false;         // a Notify call has not answered yet
        std::optional<Banner> waiting; // posted while the call was in flight
    };

    void send(const Banner &banner);
    void notifyFinished(const QString &requestId, const Banner &banner, QDBusPendingCallWatcher *w);

    QDBusConnection m_bus;
    QString m_desktopEntry;
    QHash<QString, Entry> m_entries;   // by request id
    QHash<uint, QString> m_requestOf;  // server id → request id
    QHash<uint, QString> m_links;      // server id → link
    QHash<uint, QStringList> m_actionKeys; // server id → keys of its buttons
    // Whether the server reads the body as markup; until it has told us, assume it does, since
    // escaping is harmless next to a title read as markup.
    bool m_bodyMarkup = true;
    std::function<void(const QString &)> m_onClick;
    std::function<void(const QString &)> m_onAction;
    std::function<void()> m_onPermissionChanged;
};
