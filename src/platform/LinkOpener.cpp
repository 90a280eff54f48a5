#include "platform/LinkOpener.h"

#include "platform/ChatFocus.h"

#include <QPointer>

LinkOpener::LinkOpener(ChatFocus &focus, UrlOpener &others, QStringList socketRoots, QObject *parent)
    : QObject(parent), m_focus(focus), m_others(others), m_roots(std::move(socketRoots))
{
}

bool LinkOpener::openLink(const QString &link)
{
    const QUrl url(link, QUrl::StrictMode);
    // Only something that names how to open it; a bare word is not a link.
    if (link.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return false;
    return open(url);
}

bool LinkOpener::open(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    if (!ChatLinks::isFocusLink(url)) {
        // Web pages and a chat's editor link go to their handlers; any other scheme (a file, a
        // share, some program's own handler) is never opened on the word of a page or an answer.
        const QString scheme = url.scheme().toLower();
        const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
        return (web || ChatLinks::isChatLink(url)) && m_others.open(url);
    }

    const QString key = url.toString(QUrl::FullyEncoded);
    const auto target = ChatLinks::parseFocusLink(url, m_roots);
    if (!target) {
        const QString note = QStringLiteral("Collegamento alla chat non valido");
        m_failures.insert(key, note);
        emit focusFinished(key, note);
        return false;
    }
    QPointer<LinkOpener> self(this);
    m_focus.focus(*target, [self, key](const QString &failure) {
        if (!self)
            return;
        if (failure.isEmpty())
            self->m_failures.remove(key);
        else
            self->m_failures.insert(key, failure);
        emit self->focusFinished(key, failure);
    });
    return true;
}

QString LinkOpener::failureFor(const QString &link) const
{
    if (link.isEmpty())
        return QString();
    return m_failures.value(QUrl(link, QUrl::StrictMode).toString(QUrl::FullyEncoded));
}

void LinkOpener::handleUrl(const QUrl &url)
{
    open(url);
}
