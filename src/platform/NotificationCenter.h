#pragma once

#include <QList>
#include <QString>

#include <functional>

// A button on a banner, where the desktop shows them.
struct BannerAction {
    QString key;   // handed to the action handler when the user presses it
    QString label; // what the button says

    friend bool operator==(const BannerAction &a, const BannerAction &b)
    {
        return a.key == b.key && a.label == b.label;
    }
};

// One system banner, shown at once and without a sound of its own.
struct Banner {
    // A newer banner with the same request id takes the place of the older one.
    QString requestId;
    // Banners with the same thread id are grouped together where the desktop can group them.
    QString threadId;
    QString title;
    QString body;
    // Opened when the user clicks the banner; empty means a click does nothing.
    QString link;
    // Buttons besides the click.
    QList<BannerAction> actions;

    friend bool operator==(const Banner &a, const Banner &b)
    {
        return a.requestId == b.requestId && a.threadId == b.threadId && a.title == b.title
            && a.body == b.body && a.link == b.link && a.actions == b.actions;
    }
    friend bool operator!=(const Banner &a, const Banner &b) { return !(a == b); }
};

enum class BannerPermission { Unknown, Allowed, Denied };

// The desktop's notification service. Every callback runs on the main thread.
class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;

    // Finds out whether banners can be shown now; answers once, possibly later.
    virtual void queryPermission(std::function<void(BannerPermission)> done) = 0;
    // Asks the user for permission where the desktop has such a question, then answers like
    // queryPermission.
    virtual void requestPermission(std::function<void(BannerPermission)> done) = 0;
    virtual void post(const Banner &banner) = 0;
    // The link of a banner the user clicked (never called for a banner without a link).
    virtual void setClickHandler(std::function<void(const QString &link)> handler) = 0;
    // The key of a banner's action the user pressed.
    virtual void setActionHandler(std::function<void(const QString &key)> handler) = 0;
    // Called when the answer of queryPermission may have changed (a notification service came
    // or went).
    virtual void setPermissionChangedHandler(std::function<void()> handler) = 0;
};
