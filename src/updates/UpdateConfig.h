#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Where the update manifest lives and which hosts a download link may point to. The update host
// is a build setting (VARNEL_UPDATE_HOST); tests and staging runs can point a build elsewhere.
struct UpdateConfig {
    // Minimum time between two automatic checks, in seconds.
    static constexpr qint64 kInterval = 86400;

    QUrl feed;
    QStringList hosts;

    // The version this build carries (VARNEL_VERSION), or "dev" when it carries none.
    static QString buildVersion();
    // The update host this build was configured with.
    static QString updateHost();
    // "https://" + the update host + "/varnel/latest.json", with the update host as the only
    // allowed download host.
    static UpdateConfig standard();
    // standard(), except where the environment says otherwise: VARNEL_UPDATE_FEED replaces the
    // feed address and VARNEL_UPDATE_HOSTS (comma-separated) the allowed hosts. Read once, by
    // whoever builds the checker.
    static UpdateConfig fromEnvironment();
};
