#include "pageprocess/WebPage.h"

#include "pageprocess/NavigationPolicy.h"
#include "pageprocess/PageScripts.h"
#include "platform/UrlOpener.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

namespace {

// How long after a click or a key press a link the page sends out counts as the user's action.
constexpr qint64 kUserActionMs = 1000;
// Messages that wait for the page to say what the user pressed; a page posting more is not ours.
constexpr int kMaxWaiting = 16;

} // namespace

WebPage::WebPage(QWebEngineProfile *profile, const QUrl &pageUrl, UrlOpener &opener, QObject *parent)
    : QWebEnginePage(profile, parent), m_pageUrl(pageUrl), m_opener(opener)
{
    // A link meant for a new window opens in the user's browser (or whatever handles its scheme);
    // the dashboard never grows a second web view. Leaving the request unanswered creates none.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        if (request.isUserInitiated() && userJustActed() && pageMayOpen(request.requestedUrl()))
            m_opener.open(request.requestedUrl());
    });
    // The view's input widget appears with the first rendered page.
    connect(this, &QWebEnginePage::loadFinished, this, &WebPage::watchInput);
    // What the user pressed in one document means nothing in the next.
    connect(this, &QWebEnginePage::loadStarted, this, &WebPage::forgetPresses);
    connect(this, &QWebEnginePage::renderProcessTerminated, this, &WebPage::forgetPresses);
}

void WebPage::watchInput()
{
    // The view itself, to learn when its window appears.
    if (QWebEngineView *view = QWebEngineView::forPage(this); view && view != m_view) {
        m_view = view;
        view->installEventFilter(this);
    }
    watchInputWidgets();
}

void WebPage::watchInputWidgets()
{
    // The view's input widget for the pointer; its window for the keys, which go from there
    // straight to the engine's own item, past the widget.
    if (!m_view)
        return;
    if (QWidget *input = m_view->focusProxy(); input && input != m_input) {
        m_input = input;
        input->installEventFilter(this);
    }
    if (QWindow *window = m_view->window()->windowHandle(); window && window != m_window) {
        m_window = window;
        window->installEventFilter(this);
    }
}

bool WebPage::eventFilter(QObject *watched, QEvent *event)
{
    // Only compared, never followed: the view and its parts may be on their way out.
    if (watched == m_view) {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)
            watchInputWidgets();
    } else if (watched == m_input) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            noteInput();
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton)
                notePress(mouse->position());
            else
                newGesture();
            break;
        }
        case QEvent::MouseButtonRelease: {
            noteInput();
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton)
                noteRelease(mouse->position());
            break;
        }
        case QEvent::TouchBegin:
            noteInput();
            newGesture();
            break;
        default:
            break;
        }
    } else if (watched == m_window && event->type() == QEvent::KeyPress) {
        noteKey(*static_cast<QKeyEvent *>(event));
    }
    return QWebEnginePage::eventFilter(watched, event);
}

void WebPage::noteInput()
{
    m_lastInput.start();
}

bool WebPage::userJustActed() const
{
    return m_lastInput.isValid() && m_lastInput.elapsed() <= kUserActionMs;
}

quint64 WebPage::newGesture()
{
    m_buttonDown = false;
    m_pressedControl.reset();
    m_releasedControl.reset();
    m_worked.clear();
    return ++m_gesture;
}

void WebPage::noteKey(const QKeyEvent &key)
{
    if (key.type() != QEvent::KeyPress)
        return;
    noteInput();
    // Any key ends what a click began; Enter or Space works the control that has the keyboard.
    const quint64 gesture = newGesture();
    const int k = key.key();
    if ((k != Qt::Key_Return && k != Qt::Key_Enter && k != Qt::Key_Space)
        || (key.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return;
    ask(focusedControlProbe(), [this, gesture](const QStringList &control) {
        if (gesture == m_gesture)
            m_worked = control;
    });
}

void WebPage::notePress(const QPointF &at)
{
    const quint64 gesture = newGesture();
    m_buttonDown = true;
    const QPointF css = at / zoomFactor();
    ask(controlAtPointProbe(css.x(), css.y()), [this, gesture](const QStringList &control) {
        if (gesture != m_gesture)
            return;
        m_pressedControl = control;
        settleClick();
    });
}

void WebPage::noteRelease(const QPointF &at)
{
    if (!m_buttonDown)
        return;
    m_buttonDown = false;
    const quint64 gesture = m_gesture;
    const QPointF css = at / zoomFactor();
    ask(controlAtPointProbe(css.x(), css.y()), [this, gesture](const QStringList &control) {
        if (gesture != m_gesture)
            return;
        m_releasedControl = control;
        settleClick();
    });
}

void WebPage::settleClick()
{
    // A click works a control when it was pressed and released on it.
    if (m_pressedControl && m_releasedControl && *m_pressedControl == *m_releasedControl)
        m_worked = *m_pressedControl;
}

void WebPage::ask(const QString &probe, std::function<void(const QStringList &)> heard)
{
    const quint64 ticket = ++m_lastQuestion;
    m_asking.insert(ticket);
    // The engine answers every question still open as the page goes, from the destructor of the
    // engine's page, when this page's part has gone already: `alive` has gone with it.
    std::weak_ptr<int> alive = m_alive;
    runJavaScript(probe, QWebEngineScript::ApplicationWorld, [this, alive, ticket, heard](const QVariant &value) {
        if (alive.expired() || !m_asking.remove(ticket))
            return;
        heard(value.toStringList());
        settleWaiting();
    });
}

void WebPage::whenUserWorked(const QStringList &control, std::function<void()> then)
{
    if (!m_asking.isEmpty()) {
        if (m_waiting.size() < kMaxWaiting)
            m_waiting.append({control, std::move(then)});
        return;
    }
    if (!control.isEmpty() && control == m_worked) {
        m_worked.clear();
        then();
    }
}

void WebPage::settleWaiting()
{
    if (!m_asking.isEmpty())
        return;
    for (auto &[control, then] : std::exchange(m_waiting, {}))
        whenUserWorked(control, std::move(then));
}

void WebPage::forgetPresses()
{
    newGesture();
    m_asking.clear();
    m_waiting.clear();
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (navigationAction(m_pageUrl, url, isMainFrame) == NavigationAction::Allow)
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
