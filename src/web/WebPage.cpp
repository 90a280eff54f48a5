#include "web/WebPage.h"

#include "platform/UrlOpener.h"
#include "web/NavigationPolicy.h"

#include <QWebEngineNewWindowRequest>

WebPage::WebPage(QWebEngineProfile *profile, UrlOpener &opener, QObject *parent)
    : QWebEnginePage(profile, parent), m_opener(opener)
{
    // A link meant for a new window opens in the user's browser (or whatever handles its scheme);
    // the dashboard never grows a second web view. Leaving the request unanswered creates none.
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest &request) { m_opener.open(request.requestedUrl()); });
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    if (navigationAction(url) == NavigationAction::Allow)
        return true;
    m_opener.open(url);
    return false;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                       const QString &source)
{
    Q_EMIT consoleMessage(int(level), message, line, source);
}
