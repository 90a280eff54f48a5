/*
 * Finds and lists the user's sound files, vets file names, picks a free path for an import and
 * turns a sound id into the name to show. Nothing here writes to the disk: importTarget only
 * returns a path.
 */
#include "alerts/SoundCatalog.h"

#include "alerts/Tones.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

QString SoundCatalog::defaultCustomDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Varnel/Sounds");
}

QStringList SoundCatalog::listCustomFiles(const QString &dir)
{
    QDir folder(dir);
    // QDir takes an empty path as the current directory, which would then be listed.
    if (dir.isEmpty() || !folder.exists())
        return {};
    // On Unix, System brings in broken symbolic links too; the dot names that Hidden adds are
    // removed below.
    QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                         | QDir::NoDotAndDotDot, QDir::NoSort);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const QString &n) { return n.startsWith(QLatin1Char('.')); }),
                names.end());
    std::sort(names.begin(), names.end()); // UTF-16 code units: capitals before small letters
    return names;
}

bool SoundCatalog::isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString SoundCatalog::importTarget(const QString &dir, const QString &fileName)
{
    // The split is at the last dot, so a taken "a.b.wav" becomes "a.b 2.wav".
    const QString base = QFileInfo(fileName).completeBaseName();
    const QString ext = QFileInfo(fileName).suffix();
    QString target = dir + QLatin1Char('/') + fileName;
    // exists() follows links and is false for a broken one; isSymLink() still counts that name as
    // taken.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        // A name without an extension stays without one ("Ding 2", not "Ding 2.").
        const QString name = ext.isEmpty() ? QStringLiteral("%1 %2").arg(base).arg(n)
                                           : QStringLiteral("%1 %2.%3").arg(base).arg(n).arg(ext);
        target = dir + QLatin1Char('/') + name;
    }
    return target;
}

QString SoundCatalog::soundName(const QString &id)
{
    if (id == QLatin1String("voice"))
        return QStringLiteral("Voce");
    // Tones match by their whole id, so an unknown one falls through and is shown with its prefix.
    for (const Tones::Entry &tone : Tones::all()) {
        if (tone.id == id)
            return tone.name;
    }
    if (id.startsWith(QLatin1String("system:")))
        return id.mid(7);
    // 5 is the length of the prefix: "file:Ding.wav" gives "Ding.wav", extension included.
    if (id.startsWith(QLatin1String("file:")))
        return id.mid(5);
    return id;
}
