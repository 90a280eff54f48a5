#pragma once

#include "platform/UrlOpener.h"

#include <QList>

// Records the URLs the application handed to the system.
class FakeUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};
