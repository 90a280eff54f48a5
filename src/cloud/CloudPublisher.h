#pragma once

#include "config/SettingsKeys.h"
#include "model/Row.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QString>

#include <optional>

class Entitlements;
class KeyValueStore;
class QSettings;

// Publishes a small snapshot of chats and limits to the user's cloud key-value store, where the
// phone widget reads it. Called after every usable poll; writes only when the content changed or
// has not been refreshed for a while, and never more often than every 15 s, whatever the polling
// rate. Each publication appends one line to ~/.claude/tavrin/publish.log.
//
// What it remembers (the last content and when it went out) lives only in memory, so the first
// call after launch publishes at once.
class CloudPublisher {
public:
    // The entitlement a build needs to reach the key-value store.
    static inline const QString kEntitlement = QStringLiteral("com.apple.developer.ubiquity-kvstore-identifier");
    // Settings key of the user's switch; missing means on.
    static inline const QString kSettingKey = SettingsKeys::icloudPublish;
    // Key of the snapshot inside the store, as the phone widget expects it.
    static inline const QString kStoreKey = QStringLiteral("snapshot");
    static constexpr int kMaxChats = 12;
    // Unchanged content is published again once this many seconds have passed…
    static constexpr double kRepeatAfter = 300;
    // …and nothing is published within this many seconds of the last publication.
    static constexpr double kMinGap = 15;

    // `home` is the user's home folder; the log lives under it. The references must outlive the
    // publisher.
    CloudPublisher(KeyValueStore &store, const Entitlements &entitlements, QSettings &settings,
                   QString home);

    // Whether this build may use the key-value store at all.
    bool available() const;
    // The user's switch, "icloudPublish"; true when missing or not a Bool.
    bool enabled() const;

    // Considers publishing `rows` (in display order) and `limits` at `now`, which also gives the
    // time zone of the log line. Main thread only.
    void publish(const Rows &rows, const Limits &limits, const QDateTime &now);

    QString logPath() const;

private:
    void appendLog(const QString &line) const;

    KeyValueStore &m_store;
    const Entitlements &m_entitlements;
    QSettings &m_settings;
    QString m_home;
    std::optional<QByteArray> m_lastData; // comparison form of the last publication
    std::optional<double> m_lastAt;       // seconds since 1970; absent before the first one
};

// The chat objects of the snapshot: the first 12 rows, in order.
QJsonArray snapshotChats(const Rows &rows);
// The limit objects of the snapshot: every limit, in order.
QJsonArray snapshotLimits(const Limits &limits);
// The snapshot as stored: compact JSON of {"at", "chats", "limits"}, UTF-8.
QByteArray snapshotData(const QJsonArray &chats, const QJsonArray &limits, double at);
// What two publications are compared by: {"chats", "limits"} only, keys sorted, so neither the
// publication time nor the order a map happens to hold its keys in counts as a change.
QByteArray comparisonForm(const QJsonArray &chats, const QJsonArray &limits);
// One line of the publication log, "HH:mm:ss pubblicato: N chat, B byte\n", in `now`'s zone.
QString publishLogLine(const QDateTime &now, int chats, qint64 bytes);
