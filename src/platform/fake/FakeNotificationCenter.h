/*
 * Answers synchronously: a permission callback runs before the query returns, and click() and
 * invoke() call the stored handlers directly. Tests set the public fields to choose the answers
 * and read them to see what was asked.
 */
#pragma once

#include "platform/NotificationCenter.h"

#include <QList>

// Records the banners asked for; answers permission queries with `permission`.
class FakeNotificationCenter : public NotificationCenter {
public:
    void queryPermission(std::function<void(BannerPermission)> done) override
    {
        ++queries;
        if (done)
            done(permission);
    }
    void requestPermission(std::function<void(BannerPermission)> done) override
    {
        ++requests;
        // By default a Denied permission turns to Allowed before the answer; with `grantOnRequest`
        // false the current value is reported unchanged.
        if (grantOnRequest)
            permission = BannerPermission::Allowed;
        if (done)
            done(permission);
    }
    // A banner with a repeated request id is appended too, so the list keeps every post in order.
    void post(const Banner &banner) override { posted.append(banner); }
    void setClickHandler(std::function<void(const QString &)> handler) override
    {
        onClick = std::move(handler);
    }
    void setActionHandler(std::function<void(const QString &)> handler) override
    {
        onAction = std::move(handler);
    }
    void setPermissionChangedHandler(std::function<void()> handler) override
    {
        // Changing `permission` does not run this handler; a test calls `onPermissionChanged`
        // itself.
        onPermissionChanged = std::move(handler);
    }

    // What the user does with a banner.
    void click(const QString &link)
    {
        if (onClick)
            onClick(link);
    }

    // The user presses a banner's button.
    void invoke(const QString &key)
    {
        if (onAction)
            onAction(key);
    }

    BannerPermission permission = BannerPermission::Allowed;
    bool grantOnRequest = true;
    int queries = 0;
    int requests = 0;
    QList<Banner> posted;
    std::function<void(const QString &)> onClick;
    std::function<void(const QString &)> onAction;
    std::function<void()> onPermissionChanged;
};
