#pragma once

#include "platform/UrlOpener.h"

// The desktop's default handler for each scheme (xdg-open and friends, through Qt).
class DesktopUrlOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override;
};
