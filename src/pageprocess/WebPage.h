#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QKeyEvent;
class QWebEngineView;
class QWindow;
class UrlOpener;

// The dashboard's page: keeps the view on the dashboard's own page, sends every other address
// and new windows to the system, and tells which of the page's controls the user's own hand
// worked.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, const QUrl &pageUrl, UrlOpener &opener, QObject *parent = nullptr);

    // Calls `then` if the user's latest click or key press worked `control` (see
    // controlAtPointProbe: {"answer", request id, "allow" | "deny"} or {"sounds"}), and spends it:
    // one press, one message. Decided once the page has said what that input hit; a message
    // with no such input behind it is dropped. No script can make the desktop deliver an input
    // event, nor run in the world that asks the page.
    void whenUserWorked(const QStringList &control, std::function<void()> then);

    // A key the user typed elsewhere in the application's window and that is passed on here.
    void noteKey(const QKeyEvent &key);

Q_SIGNALS:
    // Everything the page writes to its console, so errors in the page can be seen from outside.
    void consoleMessage(int level, const QString &message, int line, const QString &source);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    // Watches the view's input, so that the page can send links out only right after the user
    // clicked or pressed a key in it, never on its own, and knows what the user pressed.
    void watchInput();
    void watchInputWidgets();
    bool userJustActed() const;
    void noteInput();
    void notePress(const QPointF &at);
    void noteRelease(const QPointF &at);
    void ask(const QString &probe, std::function<void(const QStringList &)> heard);
    void settleWaiting();
    quint64 newGesture();
    void settleClick();
    void forgetPresses();

    QUrl m_pageUrl;
    UrlOpener &m_opener;
    QPointer<QWebEngineView> m_view;
    QPointer<QWidget> m_input;
    QPointer<QWindow> m_window;
    QElapsedTimer m_lastInput;
    // Each click or key press starts a new gesture; answers about an older one are ignored.
    quint64 m_gesture = 0;
    bool m_buttonDown = false;
    // What the page said was under the press and under the release of the current click.
    std::optional<QStringList> m_pressedControl;
    std::optional<QStringList> m_releasedControl;
    // What the latest complete gesture worked: pressed and released on the same control, or
    // Enter or Space on the focused one. Empty once spent.
    QStringList m_worked;
    quint64 m_lastQuestion = 0;
    QSet<quint64> m_asking;
    QList<std::pair<QStringList, std::function<void()>>> m_waiting;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
