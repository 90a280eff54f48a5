/*
 * Sorts arguments by a strict URL parse and the focus-link test, keeping each accepted one as its
 * original text, duplicates included.
 */
#include "app/LaunchLinks.h"

#include "model/ChatLink.h"

#include <QUrl>

QStringList launchLinks(const QStringList &arguments, QStringList *ignored)
{
    QStringList links;
    for (const QString &argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && ChatLinks::isFocusLink(url))
            links << argument;
        else if (ignored)
            *ignored << argument;
    }
    return links;
}
