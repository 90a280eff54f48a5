/*
 * Decides by URL what the web view loads itself; before a refused link or a new-window request
 * goes to the system, WebPage also asks pageMayOpen(), so both answers count.
 */
#include "page/NavigationPolicy.h"

#include "model/ChatLink.h"

NavigationAction navigationAction(const QUrl &url)
{
    if (url.isEmpty())
        return NavigationAction::Allow;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about"))
        return NavigationAction::Allow;
    return NavigationAction::OpenInSystem;
}

bool pageMayOpen(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || ChatLinks::isChatLink(url);
}
