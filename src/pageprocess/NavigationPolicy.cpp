/*
 * Keeps the main frame on the dashboard's own page and lets frames inside it load ordinary web
 * addresses. navigationAction() checks the main frame through isDashboardPage(), which compares
 * the URLs part by part rather than as text; pageMayOpen() separately limits what the system may
 * be handed.
 */
#include "pageprocess/NavigationPolicy.h"

#include "model/ChatLink.h"

namespace {

int portOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // An unwritten port becomes the scheme's default, so https without a port equals https with
    // 443; other schemes give -1.
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

// The engine asks for "http://host:port/" where the address was given without a path.
QString pathOf(const QUrl &url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    return path.isEmpty() ? QStringLiteral("/") : path;
}

} // namespace

bool isDashboardPage(const QUrl &pageUrl, const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty() && url.scheme().compare(pageUrl.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(pageUrl.host(), Qt::CaseInsensitive) == 0 && portOf(url) == portOf(pageUrl)
        && url.userInfo().isEmpty() && pathOf(url) == pathOf(pageUrl);
}

NavigationAction navigationAction(const QUrl &pageUrl, const QUrl &url, bool isMainFrame)
{
    // An empty URL is refused here, because isDashboardPage() needs a valid one with a host; only
    // frames get the exception below.
    if (isMainFrame)
        return isDashboardPage(pageUrl, url) ? NavigationAction::Allow : NavigationAction::OpenInSystem;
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
