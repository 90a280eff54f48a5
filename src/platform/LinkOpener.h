#pragma once

#include "model/ChatLink.h"
#include "platform/UrlOpener.h"

#include <QHash>
#include <QObject>
#include <QStringList>

class ChatFocus;

// The one place the application opens a chat's link, whatever asked (a row click, "Apri chat",
// a link in the page, a banner click). Links of the own scheme focus the chat's pane or window
// through ChatFocus; web pages and the editor's links go to the user's default handler
// (`others`); any other scheme is refused.
//
// Once installed as the scheme's handler (installFocusSchemeHandler, platform/linux), a plain
// QDesktopServices::openUrl of a "varnel-focus" link lands here too.
class LinkOpener : public QObject, public UrlOpener {
    Q_OBJECT
public:
    LinkOpener(ChatFocus &focus, UrlOpener &others,
               QStringList socketRoots = ChatLinks::socketRootsFromEnvironment(), QObject *parent = nullptr);

    // False only when the link cannot be opened at all (not a URL, an unusable own link, no
    // handler for another scheme). Focusing itself finishes later: see focusFinished.
    bool open(const QUrl &url) override;
    // The same for a link as the service gives it: text, strictly parsed; an empty or bare text
    // is ignored.
    bool openLink(const QString &link);

    // The note of the last failed attempt to open this link, for the row's tooltip; empty when
    // it worked or was never tried.
    QString failureFor(const QString &link) const;

public slots:
    // The slot QDesktopServices calls for the own scheme.
    void handleUrl(const QUrl &url);

signals:
    // After a link of the own scheme was tried: `failure` empty when the target came to front.
    void focusFinished(const QString &link, const QString &failure);

private:
    ChatFocus &m_focus;
    UrlOpener &m_others;
    QStringList m_roots;
    QHash<QString, QString> m_failures;
};
