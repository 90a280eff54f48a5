#pragma once

#include "alerts/Trigger.h"
#include "model/Snapshots.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QSettings;

// The desktop banners of alerts: whether the desktop lets us post them, what a trigger's banner
// says, and what comes back from a posted one (a click opens its chat, "Consenti" or "Rifiuta"
// answers its permission request). Main thread only.
class AlertBanners : public QObject {
    Q_OBJECT
public:
    // `notifications` may be null: then there are no banners and the status stays "unknown".
    // `settings` tells whether the user lets Varnel answer permission requests; it and
    // `notifications` must outlive this.
    AlertBanners(NotificationCenter *notifications, std::function<bool(const QUrl &)> openUrl,
                 const QSettings &settings, QObject *parent = nullptr);

    // At launch: listens for clicks, answers and permission changes, and refreshes the status.
    void start();
    void refreshStatus();
    // Where the desktop asks the user for banners, asks; then refreshes the status.
    void request();
    // "allowed", "denied" or "unknown".
    QString status() const { return m_status; }

    // The banner of a trigger, the same for every user and every poll.
    static Banner banner(const Trigger &t);
    // The banner of a trigger as posted now: a confirmation offers to answer the chat's
    // permission request while the user lets Varnel answer.
    Banner bannerFor(const Trigger &t, const ChatSnaps &chats) const;
    // Shows `b` while the desktop allows banners; otherwise it is dropped.
    void post(const Banner &b);

signals:
    void statusChanged();
    // "Consenti" or "Rifiuta" pressed on a banner, or an option of Claude's question (allow,
    // with its label as the answer).
    void permissionAnswered(const QString &requestId, bool allow, const QStringList &answers);

private:
    void setStatus(BannerPermission permission);
    void clicked(const QString &link);

    NotificationCenter *m_notifications;
    std::function<bool(const QUrl &)> m_openUrl;
    const QSettings &m_settings;
    QString m_status = QStringLiteral("unknown");
};
