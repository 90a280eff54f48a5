/*
 * Turns chat rows and limits into a JSON snapshot, writes it to a key-value store and logs each
 * write. publish drives everything: it checks entitlement and switch, builds the arrays, and
 * compares them with the last publication before applying the time limits. Only after handing the
 * data to the store does it update its remembered content and time, on which the next call's
 * decision rests.
 */
#include "cloud/CloudPublisher.h"

#include "platform/Entitlements.h"
#include "platform/KeyValueStore.h"
#include "platform/StoredValues.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>

CloudPublisher::CloudPublisher(KeyValueStore &store, const Entitlements &entitlements,
                               QSettings &settings, QString home)
    : m_store(store), m_entitlements(entitlements), m_settings(settings), m_home(std::move(home))
{
}

bool CloudPublisher::available() const
{
    return m_entitlements.hasEntitlement(kEntitlement);
}

bool CloudPublisher::enabled() const
{
    return storedBool(m_settings.value(kSettingKey)).value_or(true);
}

QString CloudPublisher::logPath() const
{
    return m_home + QStringLiteral("/.claude/tavrin/publish.log");
}

void CloudPublisher::publish(const Rows &rows, const Limits &limits, const QDateTime &now)
{
    if (!available() || !enabled())
        return;

    const QJsonArray chats = snapshotChats(rows);
    const QJsonArray limitObjects = snapshotLimits(limits);
    // Compared without the time, since the stored bytes carry "at" and would differ from one poll
    // to the next.
    const QByteArray compared = comparisonForm(chats, limitObjects);

    const double at = double(now.toMSecsSinceEpoch()) / 1000.0;
    const bool same = m_lastData && *m_lastData == compared;
    const bool everPublished = m_lastAt.has_value();
    const double elapsed = everPublished ? at - *m_lastAt : 0;

    // Unchanged content is still held back at exactly 300 s and goes out at the first poll after
    // that.
    if (same && everPublished && elapsed <= kRepeatAfter)
        return;
    // A change this soon after a publication waits for a later poll; lastData stays as it was so
    // that poll still sees the change.
    if (everPublished && elapsed <= kMinGap)
        return;

    const QByteArray data = snapshotData(chats, limitObjects, at);
    // Leaving here keeps the remembered state untouched, so a later poll tries again.
    if (data.isEmpty())
        return;
    m_store.setData(kStoreKey, data);
    m_store.synchronize();
    // Both values are set together, so the gap and the repeat interval are measured from the
    // publication that this content belongs to.
    m_lastData = compared;
    m_lastAt = at;

    appendLog(publishLogLine(now, int(chats.size()), data.size()));
}

void CloudPublisher::appendLog(const QString &line) const
{
    const QByteArray bytes = line.toUtf8();
    // ExistingOnly makes the open fail when there is no log yet instead of creating an empty one,
    // which leads to the branch below.
    QFile existing(logPath());
    if (existing.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
        existing.write(bytes);
        return;
    }
    // First line: the file is created whole, so a reader never sees it half written. When the
    // folder is missing this fails, and the line is simply not logged.
    QSaveFile fresh(logPath());
    if (fresh.open(QIODevice::WriteOnly)) {
        fresh.write(bytes);
        // QSaveFile writes to a temporary file and puts it under the final name only on commit;
        // without this call the line would be discarded.
        fresh.commit();
    }
}

QJsonArray snapshotChats(const Rows &rows)
{
    QJsonArray chats;
    // 30 rows give 12 objects, 3 rows give 3, none an empty array. As publish compares this
    // result, a change confined to rows after the twelfth does not cause a publication.
    const int count = std::min<int>(int(rows.size()), CloudPublisher::kMaxChats);
    for (int i = 0; i < count; ++i) {
        const Row &row = rows.at(i);
        chats.append(QJsonObject{
            {QStringLiteral("id"), row.id},
            {QStringLiteral("title"), row.title},
            {QStringLiteral("project"), row.project},
            {QStringLiteral("state"), row.state},
            {QStringLiteral("ask"), row.askKind},
            {QStringLiteral("model"), row.model},
            {QStringLiteral("ctx"), row.ctxPct},
        });
    }
    return chats;
}

// The reset time is part of each object, so a new one counts as a change even when the percentage
// stays the same.
QJsonArray snapshotLimits(const Limits &limits)
{
    QJsonArray out;
    for (const Limit &limit : limits) {
        out.append(QJsonObject{
            {QStringLiteral("name"), limit.name},
            {QStringLiteral("pct"), limit.pct},
            {QStringLiteral("resetsAt"), limit.resetsAt},
        });
    }
    return out;
}

QByteArray snapshotData(const QJsonArray &chats, const QJsonArray &limits, double at)
{
    const QJsonObject snapshot{
        {QStringLiteral("at"), at},
        {QStringLiteral("chats"), chats},
        {QStringLiteral("limits"), limits},
    };
    return QJsonDocument(snapshot).toJson(QJsonDocument::Compact);
}

// Arrays keep their order, so chats that merely swap places do count as a change.
QByteArray comparisonForm(const QJsonArray &chats, const QJsonArray &limits)
{
    // QJsonObject keeps its keys sorted, which is exactly the stable form wanted here.
    const QJsonObject form{
        {QStringLiteral("chats"), chats},
        {QStringLiteral("limits"), limits},
    };
    return QJsonDocument(form).toJson(QJsonDocument::Compact);
}

// The time is formatted without conversion, in the zone `now` carries: 09:05:03 with 3 chats and
// 512 bytes gives "09:05:03 pubblicato: 3 chat, 512 byte".
QString publishLogLine(const QDateTime &now, int chats, qint64 bytes)
{
    return now.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral(" pubblicato: ")
        + QString::number(chats) + QStringLiteral(" chat, ") + QString::number(bytes)
        + QStringLiteral(" byte\n");
}
