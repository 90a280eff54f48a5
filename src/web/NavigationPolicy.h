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
