#pragma once

#include <QColor>
#include <QList>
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

// Shows the dashboard page that the local service serves, keeps it told of the native theme,
// palette and alert switch, lets it open the sound settings, and reloads it until the service
// answers; lets the page go while its window stays hidden. One per process; its view lives in the
// main window.
class WebHost : public QObject {
    Q_OBJECT
public:
    static constexpr int kLoadTimeoutMs = 60000;
    static constexpr int kRetryDelayMs = 3000;
    // How long the page is kept while its window is hidden. After that it goes, its renderer
    // process and its timers with it, and comes back with the window (see whenShowable).
    static constexpr int kDiscardDelayMs = 2 * 60 * 1000;
    // How long a window opening waits for its page to come back and draw before it shows all the
    // same: the user clicked, and a second is as long as a window may take to answer.
    static constexpr int kBringBackWaitMs = 1000;

    // What the scripts carry besides the theme, read each time a script is built.
    struct Inputs {
        std::function<bool()> soundActive;  // alerts enabled; false while nobody answers
        std::function<QString()> palette;   // a palette id fit for the page (see chosenPalette)
    };

    // Starts loading `pageUrl` at once, with the look `dark`.
    WebHost(const QUrl &pageUrl, bool dark, UrlOpener &opener, Inputs inputs, QObject *parent = nullptr);
    ~WebHost() override;

    QWebEngineView *web() const { return m_web.data(); }
    WebPage *page() const { return m_page; }
    QUrl pageUrl() const { return m_pageUrl; }

    // The main window's background: black in the dark look, white at 93 % otherwise.
    static QColor backdrop(bool dark);

    // Requests the dashboard page (afresh: "Ricarica" comes here too).
    void load();
    // Makes later loads start in the look `dark` and updates the shown page now.
    void setTheme(bool dark);
    // The alert switch changed: tells the shown page and the document-start script.
    void refreshSound(bool dark);
    // Loads again a little later; there is no limit on how often.
    void retry();

    // Calls `show` once the page is fit to be seen: at once while it lives. A page let go while
    // hidden is loaded again first, with the current look, and `show` runs once it has drawn the
    // service's answer (at most kBringBackWaitMs later), so the window never opens on an empty
    // backdrop or on chats of an hour ago.
    void whenShowable(std::function<void()> show);
    // The page was let go while hidden (see kDiscardDelayMs).
    bool discarded() const;

    // The document-start script last installed, before it was wrapped to wait for the root element.
    QString documentStartScriptText() const { return m_startScript; }
    // For tests that must not wait a minute or three seconds.
    void setTimings(int loadTimeoutMs, int retryDelayMs);
    void setDiscardDelay(int ms) { m_discardSoon.setInterval(ms); }

Q_SIGNALS:
    // The page posted "sounds": the user wants the sound settings.
    void soundsRequested();
    // The user pressed "Consenti" or "Rifiuta" on a chat's permission request in the page. Only
    // a message that follows the user's own click or key press on the view comes here; the
    // page's script alone cannot answer.
    void permissionAnswered(const QString &requestId, bool allow);
    // A load of the page succeeded or failed (a retry is then on its way).
    void loadSucceeded();
    void loadFailed();

private:
    void installStartScript(bool dark);
    void runInPage(const QString &script);
    void onLoading(const QWebEngineLoadingInfo &info);
    void onMessage(const QVariant &body);
    void discard();
    void probeBroughtBack();
    void drawOutOfSight();
    void broughtBack();

    QUrl m_pageUrl;
    UrlOpener &m_opener;
    Inputs m_inputs;
    QPointer<QWebEngineView> m_web;
    WebPage *m_page = nullptr;
    WebBridge *m_bridge = nullptr;
    QString m_startScript;
    QTimer m_loadTimeout;
    QTimer m_retry;
    QTimer m_discardSoon;
    QTimer m_bringBackProbe;
    QTimer m_bringBackWait;
    QList<std::function<void()>> m_waitingToShow;
    QPointer<QWidget> m_outOfSight;
};
