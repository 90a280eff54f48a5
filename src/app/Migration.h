#pragma once

#include <QStringList>

class QSettings;

// The one-time carry-over of the former edition's settings: the window frames and the widget's
// four switches, never overwriting what the application already has.
struct MigrationResult {
    enum class Outcome {
        AlreadyDone,  // the marker was there; nothing read
        Unavailable,  // no former settings; the marker stays unset so the next launch tries again
        Migrated,     // copied what applied (perhaps nothing) and set the marker
    };
    Outcome outcome = Outcome::AlreadyDone;
    QStringList copied;
};

inline constexpr const char *kMigratedKey = "migratedFromTavrin";

// Whether a key of the former edition is one the application takes over.
bool isMigratedKey(const QString &key);

// `former` is null when the former edition's settings cannot be opened.
MigrationResult migrateFormerSettings(QSettings &own, QSettings *former);
