#pragma once

#include <QElapsedTimer>
#include <QWebEnginePage>

class UrlOpener;

// The dashboard's page: applies the navigation policy and sends new windows to the system.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, UrlOpener &opener, QObject *parent = nullptr);

    // Spends the user's latest click or key press in the view: true when there was one within
    // the last second not spent yet. A message from the page that must come from the user's own
    // hand is taken only then: no script can make the desktop deliver an input event.
    bool takeUserAction();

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
    // clicked or pressed a key in it, never on its own.
    void watchInput();
    bool userJustActed() const;

    UrlOpener &m_opener;
    QElapsedTimer m_lastInput;
    bool m_inputTaken = false;
};
