#pragma once

#include <QString>
#include <QUrl>

// The local service's base address. "http://127.0.0.1:7676" unless VARNEL_BASE says otherwise;
// the variable is read once, at the first call, so tests can run everything on a free port.
inline constexpr const char *kDefaultBase = "http://127.0.0.1:7676";
QString serviceBase();

// serviceBase() + path ("/api/state").
QUrl serviceUrl(const QString &path);
