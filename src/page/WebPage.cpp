#include "page/WebPage.h"

#include "platform/UrlOpener.h"
#include "page/NavigationPolicy.h"

#include <QEvent>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

namespace {

// How long after a click or a key press a link the page sends out counts as the user's action.
constexpr qint64 kUserActionMs = 1000;

} // namespace

WebPage::WebPage(QWebEngineProfile *profile, UrlOpener &opener, QObject *parent)
    : QWebEnginePage(profile, parent), m_opener(opener)
{
    // A link meant for a new window opens in the user's browser (or whatever handles its scheme);
    // the dashboard never grows a second web view. Leaving the request unanswered creates none.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        if (request.isUserInitiated() && userJustActed() && pageMayOpen(request.requestedUrl()))
            m_opener.open(request.requestedUrl());
    });
    // The view's input widget appears with the first rendered page.
    connect(this, &QWebEnginePage::loadFinished, this, &WebPage::watchInput);
}

void WebPage::watchInput()
{
    if (QWebEngineView *view = QWebEngineView::forPage(this)) {
        view->installEventFilter(this);
        if (QWidget *input = view->focusProxy())
            input->installEventFilter(this);
    }
}

bool WebPage::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
        m_lastInput.start();
        m_inputTaken = false;
        break;
    default:
        break;
    }
    return QWebEnginePage::eventFilter(watched, event);
}

bool WebPage::userJustActed() const
{
    return m_lastInput.isValid() && m_lastInput.elapsed() <= kUserActionMs;
}

bool WebPage::takeUserAction()
{
    if (!userJustActed() || m_inputTaken)
        return false;
    m_inputTaken = true;
    return true;
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool)
{
    if (navigationAction(url) == NavigationAction::Allow)
        return true;
    // Turned away in any case; handed to the system only when the user clicked a link to it.
    if (type == NavigationTypeLinkClicked && userJustActed() && pageMayOpen(url))
        m_opener.open(url);
    return false;
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                       const QString &source)
{
    Q_EMIT consoleMessage(int(level), message, line, source);
}
