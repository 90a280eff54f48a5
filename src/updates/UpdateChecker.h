#pragma once

#include "config/SettingsKeys.h"
#include "updates/UpdateConfig.h"
#include "updates/UpdateInfo.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <optional>

class QSettings;
class QTimer;
class UpdateAlerts;
class UrlOpener;

// How an UpdateChecker reaches the update server, and what it runs against. The defaults are
// the real thing; tests point them at a local server and a fake clock.
struct UpdateCheckerOptions {
    UpdateConfig config = UpdateConfig::fromEnvironment();
    // The running version; "dev" for a build without one, which is never out of date.
    QString current = UpdateConfig::buildVersion();
    // Certificate authorities trusted besides the system's (a test server's own CA).
    // Verification itself is never switched off.
    QList<QSslCertificate> extraCaCertificates;
    int requestTimeoutMs = 15000;
    // The program that fetches the manifest; empty: ManifestFetch::program().
    QString fetchProgram;
    // How often the checker looks whether an automatic check is due.
    int lookIntervalMs = 3600 * 1000;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
};

// Finds out whether a newer Varnel exists and tells the user once per new version. Looks every
// hour whether a day has passed since the last good check, and checks on request. Never downloads
// anything itself: the download link opens in the browser.
//
// One instance for the whole run, owned by the application shell. Main thread only.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static inline const QString kAutoCheckKey = SettingsKeys::updateAutoCheck;
    static inline const QString kLastCheckKey = SettingsKeys::updateLastCheck;
    static inline const QString kNotifiedKey = SettingsKeys::updateNotified;

    using Options = UpdateCheckerOptions;
    // How long past its request's time-out the fetching program may take before it is ended.
    static constexpr int kFetchGraceMs = 5000;

    // The references must outlive the checker.
    UpdateChecker(QSettings &settings, UpdateAlerts &alerts, UrlOpener &opener, Options options = Options(),
                  QObject *parent = nullptr);
    ~UpdateChecker() override;

    // The newer version found by the last successful check.
    const std::optional<UpdateInfo> &available() const { return m_available; }
    bool checking() const { return m_checking; }
    // One-line outcome of the last check, for the settings window.
    const std::optional<QString> &message() const { return m_message; }
    // When a check last reached a valid manifest.
    const std::optional<QDateTime> &lastCheck() const { return m_lastCheck; }
    const QString &current() const { return m_options.current; }
    const UpdateConfig &config() const { return m_options.config; }

    // "updateAutoCheck": true unless the user switched it off.
    bool autoCheck() const;
    void setAutoCheck(bool on);

    // Once at launch: loads the last check, checks when due, then looks every hour.
    void start();
    // Checks unless automatic checks are off, one is running, or the last good one is recent.
    void autoCheckIfDue();
    // One fetch of the manifest. A manual check always ends with an alert; an automatic one only
    // alerts about a version the user has not been told of.
    void check(bool manual);
    // Opens the available version's download link in the browser; nothing when none is known.
    void openDownload();

    // The end of a check: `reached` when the server answered 200, `info` the manifest when it was
    // valid. Called by check(); public so every outcome can be driven directly.
    void finish(bool reached, const std::optional<UpdateInfo> &info, bool manual);

signals:
    // Any of available, checking, message, lastCheck or autoCheck changed.
    void changed();
    // A check has finished and its alert, if any, has been answered.
    void finished();

private:
    QSettings &m_settings;
    UpdateAlerts &m_alerts;
    UrlOpener &m_opener;
    Options m_options;
    QTimer *m_timer = nullptr;
    std::optional<UpdateInfo> m_available;
    bool m_checking = false;
    std::optional<QString> m_message;
    std::optional<QDateTime> m_lastCheck;
};
