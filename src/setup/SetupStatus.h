#pragma once

#include <QJsonObject>
#include <QString>

// What the installer's "status" run says about this machine. Every key of the answer is optional;
// a key of the wrong type counts as missing and takes the default below.
struct SetupStatus {
    // The service and hooks were installed by our installer.
    bool installed = false;
    // The payload we carry is newer than the installed service.
    bool updateAvailable = false;
    // Something answers on the service port, whoever installed it.
    bool serviceReachable = false;
    // "jq" present with any non-null value (usually its path).
    bool jqFound = false;
    bool claudeFound = true;
    int hooksRegistered = 0;
    int hooksExpected = 5;
    // "chained" means the user's own earlier status line stays in use; other values are the
    // installer's own.
    QString statusLine = QStringLiteral("absent");
    // Identifies the payload we carry, so one update is offered automatically only once.
    QString bundledHash;

    bool operator==(const SetupStatus &other) const;
    bool operator!=(const SetupStatus &other) const { return !(*this == other); }
};

SetupStatus setupStatusFromJson(const QJsonObject &json);
