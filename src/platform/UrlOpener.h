#pragma once

#include <QUrl>

// Opens a link with the user's default handler (for a web page, the browser).
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when no handler took the link.
    virtual bool open(const QUrl &url) = 0;
};
