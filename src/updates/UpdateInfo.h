#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// A checked update manifest: the offered version, where to get it, and what is new.
struct UpdateInfo {
    QString version;   // exactly as the manifest wrote it
    QUrl url;          // always https on an allowed host
    QStringList notes; // at most 8 lines, each trimmed and non-empty

    friend bool operator==(const UpdateInfo &a, const UpdateInfo &b)
    {
        return a.version == b.version && a.url == b.url && a.notes == b.notes;
    }
    friend bool operator!=(const UpdateInfo &a, const UpdateInfo &b) { return !(a == b); }
};
