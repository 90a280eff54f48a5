#pragma once

#include "pageprocess/PageLink.h"

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>

class QKeyEvent;
class UrlOpener;

// The main window's dashboard page. The web engine that shows it runs in a process of its own
// (the program varnel-page beside this one), whose window sits in view() and which ends while
// the main window stays hidden: the engine's processes and memory go with it and come back with
// the window (see whenShowable). The page keeps the native theme, palette and alert switch it is
// told, may open the sound settings, answer permission requests and send links out through the
// application, and is reloaded until the service answers. One per process.
class PageHost : public QObject {
    Q_OBJECT
public:
    static constexpr int kLoadTimeoutMs = 60000;
    static constexpr int kRetryDelayMs = 3000;
    // How long the page is kept while its window is hidden. After that it goes, its processes
    // and its timers with it, and comes back with the window (see whenShowable).
    static constexpr int kDiscardDelayMs = 2 * 60 * 1000;
    // How long a window opening waits for its page to come back and draw before it shows all the
    // same: the user clicked, and a second is as long as a window may take to answer.
    static constexpr int kBringBackWaitMs = 1000;

    // What the page shows besides the theme, read each time the page is told.
    struct Inputs {
        std::function<bool()> soundActive;  // alerts enabled; false while nobody answers
        std::function<QString()> palette;   // a palette id fit for the page (see chosenPalette)
    };

    // Starts the page process, loading `pageUrl` at once with the look `dark`.
    PageHost(const QUrl &pageUrl, bool dark, UrlOpener &opener, Inputs inputs, QObject *parent = nullptr);
    ~PageHost() override;

    // Where the page shows: the main window's central widget.
    QWidget *view() const { return m_view; }
    QUrl pageUrl() const { return m_pageUrl; }

    // Requests the dashboard page afresh ("Ricarica").
    void load();
    // The theme, palette or alert switch changed: later loads start with them (in the look
    // `dark`) and the shown page hears them now.
    void setLook(bool dark);
    // The menu shortcuts that must work while the page has the keyboard; pressed there, they
    // come back as keysPressed.
    void setForwardedKeys(const QList<QKeySequence> &keys);
    // "copy", "paste" or "selectAll" in the page.
    void editAction(const QString &name);
    // Runs a script in the page and hands its value to `result` (an invalid value when the page
    // is not there or has gone meanwhile).
    void runJavaScript(const QString &script, std::function<void(const QVariant &)> result = {});

    // Calls `show` once the page is fit to be seen: at once while it lives. A page let go while
    // hidden comes back first, with the current look, and `show` runs once it has drawn the
    // service's answer (at most kBringBackWaitMs later), so the window never opens on an empty
    // backdrop or on chats of an hour ago.
    void whenShowable(std::function<void()> show);
    // The page was let go while hidden (see kDiscardDelayMs): no page process runs.
    bool discarded() const { return !m_process; }
    // The page process's id, 0 while none runs.
    qint64 pageProcessId() const { return m_process ? m_process->processId() : 0; }

    // For tests that must not wait a minute or three seconds.
    void setTimings(int loadTimeoutMs, int retryDelayMs);
    void setDiscardDelay(int ms) { m_discardSoon.setInterval(ms); }
    // For tests on a busy machine, where a page may take longer than a second to come back.
    void setBringBackWait(int ms) { m_bringBackWait.setInterval(ms); }

Q_SIGNALS:
    // The user pressed the page's sound control: the user wants the sound settings.
    void soundsRequested();
    // The user pressed "Consenti" or "Rifiuta" on a chat's permission request in the page: the
    // page process passes it on only from a real press of that request's own button, in a page
    // that came from this user's own service. Claude's questions come with their answers.
    void permissionAnswered(const QString &requestId, bool allow, const QStringList &answers);
    // The user pressed "Invia" on a chat's reply in the page (a real press of that button).
    void replyRequested(const QString &chatId, const QString &text);
    // A load of the page succeeded or failed (a retry is then on its way).
    void loadSucceeded();
    void loadFailed();
    // One of the forwarded shortcuts was pressed in the page.
    void keysPressed(const QKeySequence &keys);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PageLook look() const;
    void startPage();
    void endPage();
    void order(const QJsonObject &order);
    void readNews();
    void hear(const QJsonObject &news);
    void embed(WId window);
    void showPage();
    void tellPlace();
    void forwardKey(const QKeyEvent &key);
    void pageEnded();
    void dropPage();
    void broughtBack();

    QUrl m_pageUrl;
    UrlOpener &m_opener;
    Inputs m_inputs;
    bool m_dark = false;
    QPointer<QWidget> m_view;
    QPointer<QWidget> m_container;
    WId m_pageWindow = 0;
    bool m_pageShown = false;
    QPointer<QProcess> m_process;
    QByteArray m_news;
    QList<QKeySequence> m_keys;
    int m_loadTimeoutMs = kLoadTimeoutMs;
    int m_retryDelayMs = kRetryDelayMs;
    QTimer m_discardSoon;
    QTimer m_restart;
    QTimer m_bringBackWait;
    QList<std::function<void()>> m_waitingToShow;
    int m_nextScript = 0;
    QHash<int, std::function<void(const QVariant &)>> m_scripts;
};
