#pragma once

#include "platform/UrlOpener.h"

// The desktop's default handler, through QDesktopServices (xdg-open on Linux).
class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const QUrl &url) override;
};
