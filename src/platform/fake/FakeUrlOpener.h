#pragma once

#include "platform/UrlOpener.h"

#include <QList>
#include <QUrl>

// Records every link it is asked to open.
class FakeUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};
