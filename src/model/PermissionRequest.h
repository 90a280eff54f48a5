#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// A permission dialog Claude Code shows while the user lets Varnel answer it: the tool and what
// it would do, as the local service reads them from the request. Only a one-time answer is ever
// offered ("Consenti" or "Rifiuta").
struct PermissionRequest {
    QString id; // names the request in the answer
    QString tool;
    QString command, description, file, diff, url, query, detail;

    // What the tool would act on, whole: the command, the file with its count of changed lines,
    // the address, the search, or the input of another tool.
    QString subject() const;
    // The tool and its subject, then the description when there is one, one per line.
    QString text() const;

    friend bool operator==(const PermissionRequest &a, const PermissionRequest &b);
    friend bool operator!=(const PermissionRequest &a, const PermissionRequest &b) { return !(a == b); }
};

// The chat's "permission" object of a state answer; nothing when absent or unusable.
std::optional<PermissionRequest> permissionRequestFrom(const QJsonValue &value);
