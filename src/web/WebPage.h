#pragma once

#include <QWebEnginePage>

class UrlOpener;

// The dashboard's page: applies the navigation policy and sends new windows to the system.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(QWebEngineProfile *profile, UrlOpener &opener, QObject *parent = nullptr);

Q_SIGNALS:
    // Everything the page writes to its console, so errors in the page can be seen from outside.
    void consoleMessage(int level, const QString &message, int line, const QString &source);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

private:
    UrlOpener &m_opener;
};
