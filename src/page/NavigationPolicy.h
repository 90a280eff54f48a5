#pragma once

#include <QUrl>

// What happens to a navigation in the dashboard's web view.
enum class NavigationAction {
    Allow,          // load it inside the web view
    OpenInSystem,   // hand it to the system's default application and stay where we are
};

// http, https and about stay inside (so the dashboard and ordinary web links work); every other
// scheme, such as one that opens an editor or a terminal, goes to the system. A request without
// a URL is allowed.
NavigationAction navigationAction(const QUrl &url);

// What the page may hand to the system at all, and then only on the user's action: a web page
// (for the browser) or a link a chat can have. Whatever answers on the service's port serves the
// page, so it must not reach a file, a share or some program's own scheme handler.
bool pageMayOpen(const QUrl &url);
