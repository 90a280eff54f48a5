/*
 * Copies selected settings from one store into another a single time, guarded by a marker key in
 * the target, whose existing values win.
 */
#include "app/Migration.h"

#include "config/SettingsKeys.h"

#include <QSettings>

bool isMigratedKey(const QString &key)
{
    static const QStringList switches = {SettingsKeys::slim, SettingsKeys::pinned,
                                         SettingsKeys::widgetEnabled, SettingsKeys::anchor};
    // A prefix match for frames, so "NSWindow Frame TavrinMain" passes; the switches must match
    // exactly.
    return key.startsWith(QLatin1String("NSWindow Frame Tavrin")) || switches.contains(key);
}

MigrationResult migrateFormerSettings(QSettings &own, QSettings *former)
{
    MigrationResult result;
    const QString marker = QString::fromLatin1(kMigratedKey);
    if (own.contains(marker)) {
        result.outcome = MigrationResult::Outcome::AlreadyDone;
        return result;
    }
    if (!former) {
        result.outcome = MigrationResult::Outcome::Unavailable;
        return result;
    }
    const QStringList keys = former->allKeys();
    for (const QString &key : keys) {
        if (!isMigratedKey(key) || own.contains(key))
            continue;
        own.setValue(key, former->value(key));
        result.copied.append(key);
    }
    // Written after the copies, so a run cut short before it starts over and skips keys already
    // stored.
    own.setValue(marker, true);
    own.sync();
    result.outcome = MigrationResult::Outcome::Migrated;
    return result;
}
