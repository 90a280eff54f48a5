/*
 * Builds desktop banners from alert triggers, hands them to the notification center and carries
 * clicks and button presses back into the application. The center may be null: the permission
 * status is then "unknown" and nothing is posted. start() installs the handlers and asks for the
 * permission; each answer passes through setStatus(), whose stored text decides whether post()
 * lets a banner out. Building a banner is separate from posting it, so the caller does the two in
 * turn.
 */
#include "alerts/AlertBanners.h"

#include "alerts/PermissionBanner.h"
#include "alerts/SoundPrefs.h"
#include "model/PermissionAnswers.h"
#include "model/Row.h"

#include <QPointer>

#include <algorithm>

AlertBanners::AlertBanners(NotificationCenter *notifications, std::function<bool(const QUrl &)> openUrl,
                           const QSettings &settings, QObject *parent)
    : QObject(parent), m_notifications(notifications), m_openUrl(std::move(openUrl)), m_settings(settings)
{
}

void AlertBanners::start()
{
    if (NotificationCenter *n = m_notifications) {
        // Held weakly, like every platform callback: the desktop's service may outlive us.
        QPointer<AlertBanners> self(this);
        n->setClickHandler([self](const QString &link) {
            if (self)
                self->clicked(link);
        });
        n->setActionHandler([self](const QString &key) {
            if (!self)
                return;
            // A key that does not decode to an answer is ignored. One that does is only signalled
            // on from here.
            if (const auto answer = PermissionBanner::answerOf(key))
                emit self->permissionAnswered(answer->requestId, answer->allow, answer->answers);
        });
        n->setPermissionChangedHandler([self] {
            if (self)
                self->refreshStatus();
        });
    }
    refreshStatus();
}

void AlertBanners::refreshStatus()
{
    // Without a center nobody would ever call back, so the status is settled at once.
    if (!m_notifications) {
        setStatus(BannerPermission::Unknown);
        return;
    }
    QPointer<AlertBanners> self(this);
    m_notifications->queryPermission([self](BannerPermission p) {
        if (self)
            self->setStatus(p);
    });
}

void AlertBanners::request()
{
    if (!m_notifications)
        return;
    // The answer may come after this object is gone, hence the weak pointer here as well.
    QPointer<AlertBanners> self(this);
    m_notifications->requestPermission([self](BannerPermission p) {
        if (self)
            self->setStatus(p);
    });
}

void AlertBanners::setStatus(BannerPermission permission)
{
    QString status;
    switch (permission) {
    case BannerPermission::Allowed:
        status = QStringLiteral("allowed");
        break;
    case BannerPermission::Denied:
        status = QStringLiteral("denied");
        break;
    case BannerPermission::Unknown:
        status = QStringLiteral("unknown");
        break;
    }
    // Repeated queries often bring the same answer; listeners hear only of a change, and the new
    // value is stored before they are told.
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void AlertBanners::clicked(const QString &link)
{
    // Strict parsing makes a malformed link invalid instead of repairing it. The opener is tested
    // too, since calling an empty std::function throws.
    const QUrl url(link, QUrl::StrictMode);
    // Only something that names how to open it; a bare word is not a link.
    if (!url.isValid() || url.scheme().isEmpty() || !m_openUrl)
        return;
    m_openUrl(url);
}

void AlertBanners::post(const Banner &b)
{
    // A banner that comes while the status is anything but allowed is dropped, not kept for later.
    if (m_status == QLatin1String("allowed") && m_notifications)
        m_notifications->post(b);
}

Banner AlertBanners::banner(const Trigger &t)
{
    Banner b;
    b.title = SoundEvents::title(t.event);
    if (t.reminder)
        b.title += QStringLiteral(" (promemoria)");
    if (SoundEvents::perChat(t.event)) {
        b.body = t.title;
        const QString place = Row::placeText(t.project, t.machine);
        if (!place.isEmpty())
            b.body += QStringLiteral(" · ") + place;
    } else {
        // The default phrase, never the user's own: the banner reads the same for everyone.
        b.body = SoundPrefs::fill(SoundEvents::defaultVoice(t.event), t);
    }
    // A value of 80 appends " · contesto 80%" to whichever body was chosen above.
    if (t.event == SoundEvent::Context && t.value)
        b.body += QStringLiteral(" · contesto ") + QString::number(*t.value) + QLatin1Char('%');
    const QString raw = SoundEvents::rawValue(t.event);
    // Banners of one chat share a thread; those without a chat are grouped by event. The request
    // id joins chat and event, so chat c1 with raw value x gives c1-x, and a reminder has the same
    // id as the alert it repeats.
    b.threadId = t.chatId.value_or(raw);
    b.requestId = t.chatId.value_or(QStringLiteral("varnel")) + QLatin1Char('-') + raw;
    b.link = t.link;
    return b;
}

Banner AlertBanners::bannerFor(const Trigger &t, const ChatSnaps &chats) const
{
    Banner b = banner(t);
    // Answer buttons need a confirmation event, a chat id and the setting switched on. The request
    // itself is then looked up in the current snapshots: if the chat is missing or has no pending
    // permission, the banner goes out without buttons.
    if (t.event != SoundEvent::Confirm || !t.chatId || !PermissionAnswers::enabledIn(m_settings))
        return b;
    const auto chat = std::find_if(chats.begin(), chats.end(), [&](const ChatSnap &c) { return c.id == *t.chatId; });
    if (chat != chats.end() && chat->permission)
        PermissionBanner::offerAnswers(b, *chat->permission);
    return b;
}
