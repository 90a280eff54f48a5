#pragma once

#include <QUrl>

// What happens to a navigation in the dashboard's web view.
enum class NavigationAction {
    Allow,          // load it inside the web view
    OpenInSystem,   // hand it to the system's default application and stay where we are
};

// Whether `url` is the dashboard's own page `pageUrl`: the same scheme, host and port and the
// same path; its query and fragment may differ (a reload, a jump inside the page).
bool isDashboardPage(const QUrl &pageUrl, const QUrl &url);

// The view shows the dashboard's page and nothing else: whatever answers on another address, or
// the same one elsewhere, never gets the page's bridge, so its main frame may load only the page
// itself. Everything else goes to the system. A frame inside the page may load http, https and
// about; other schemes, such as one that opens an editor or a terminal, go to the system there
// too.
NavigationAction navigationAction(const QUrl &pageUrl, const QUrl &url, bool isMainFrame);

// What the page may hand to the system at all, and then only on the user's action: a web page
// (for the browser) or a link a chat can have. Whatever answers on the service's port serves the
// page, so it must not reach a file, a share or some program's own scheme handler.
bool pageMayOpen(const QUrl &url);
