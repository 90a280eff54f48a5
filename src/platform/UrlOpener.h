#pragma once

#include <QUrl>

// Hands a URL to the system, which opens it with the user's default application for its scheme.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual bool openUrl(const QUrl &url) = 0;
};
