#pragma once

#include "pageprocess/PageLink.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <functional>

class QWebEngineLoadingInfo;
class UrlOpener;
class WebBridge;
class WebPage;

// Shows the dashboard page that the local service serves in a web view, keeps it told of the
// native theme, palette and alert switch, lets it open the sound settings and answer permission
// requests, and reloads it until the service answers. It lives in the page process (see
// PageHost), one per process.
class PageView : public QObject {
    Q_OBJECT
public:
    static constexpr int kLoadTimeoutMs = 60000;
    static constexpr int kRetryDelayMs = 3000;

    // Starts loading `pageUrl` at once, with `look`.
    PageView(const QUrl &pageUrl, const PageLook &look, UrlOpener &opener, QObject *parent = nullptr);
    ~PageView() override;

    QWebEngineView *web() const { return m_web.data(); }
    WebPage *page() const { return m_page; }
    QUrl pageUrl() const { return m_pageUrl; }

    // Requests the dashboard page (afresh: "Ricarica" comes here too).
    void load();
    // Makes later loads start with `look` and updates the shown page now.
    void setLook(const PageLook &look);
    // Loads again a little later; there is no limit on how often.
    void retry();
    // Calls `then` once the page has drawn the service's answer (its first rows or its notice
    // that the service is not there) in a few frames, asking every few milliseconds.
    void whenAnswered(std::function<void()> then);

    // The document-start script last installed, before it was wrapped to wait for the root element.
    QString documentStartScriptText() const { return m_startScript; }
    // For tests that must not wait a minute or three seconds.
    void setTimings(int loadTimeoutMs, int retryDelayMs);

Q_SIGNALS:
    // The page posted "sounds" right after the user clicked its sound control (or pressed Enter
    // or Space on it): the user wants the sound settings.
    void soundsRequested();
    // The user pressed "Consenti" or "Rifiuta" on a chat's permission request in the page. Only
    // a message that names the request and answer of the button the user's own click or key
    // press worked comes here; the page's script alone cannot answer. Claude's questions are
    // answered (allow) with `answers`, exactly those the pressed button carried.
    void permissionAnswered(const QString &requestId, bool allow, const QStringList &answers);
    // The user pressed "Invia" on a chat's reply: the chat and the text that button carried.
    void replyRequested(const QString &chatId, const QString &text);
    // A load of the page succeeded or failed (a retry is then on its way).
    void loadSucceeded();
    void loadFailed();

private:
    void installStartScript();
    void onLoading(const QWebEngineLoadingInfo &info);
    void onMessage(const QVariant &body);
    void probeAnswered();

    QUrl m_pageUrl;
    PageLook m_look;
    QPointer<QWebEngineView> m_web;
    WebPage *m_page = nullptr;
    WebBridge *m_bridge = nullptr;
    QString m_startScript;
    QTimer m_loadTimeout;
    QTimer m_retry;
    QTimer m_answeredProbe;
    bool m_drawing = false;
    QList<std::function<void()>> m_waitingForAnswer;
    // Who listened on the page's address when the load began (ServiceOwnership), and whether the
    // document shown came from this user's own listener: checked before the load and again once it
    // arrived. The page's messages count only from such a document.
    QByteArray m_listener;
    bool m_ownDocument = false;
};
