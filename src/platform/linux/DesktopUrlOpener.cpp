/*
 * Passes links to the desktop through Qt and returns its verdict.
 */
#include "platform/linux/DesktopUrlOpener.h"

#include <QDesktopServices>

bool DesktopUrlOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}
