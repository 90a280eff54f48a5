/*
 * Resolves sound ids to what the audio player needs and looks after the folder of the user's own
 * sounds. Importing and removing change the disk first and then call reload(), which lists the
 * folder again and signals only when the list differs. The kept list is thus a snapshot, while
 * source() looks at the disk itself each time.
 */
#include "alerts/SoundFiles.h"

#include "alerts/SoundCatalog.h"
#include "alerts/Tones.h"
#include "platform/SystemSoundLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

SoundFiles::SoundFiles(QString customDir, AudioPlayer *audio, SystemSoundLibrary *systemSounds, QObject *parent)
    : QObject(parent), m_customDir(std::move(customDir)), m_audio(audio), m_systemSounds(systemSounds)
{
    // Nothing can be connected yet, so the signal of this first reading reaches no one.
    reload();
}

void SoundFiles::reload()
{
    const QStringList files = SoundCatalog::listCustomFiles(m_customDir);
    if (files == m_customFiles)
        return;
    // Stored before the signal, so that slots calling customFiles() see the new list.
    m_customFiles = files;
    emit customFilesChanged();
}

std::optional<QString> SoundFiles::importFile(const QString &path)
{
    if (!m_audio || !m_audio->canPlay(path))
        return std::nullopt;
    const QString fileName = QFileInfo(path).fileName();
    if (!SoundCatalog::isPlainFileName(fileName))
        return std::nullopt;
    QDir().mkpath(m_customDir); // a failure shows up as a failed copy
    const QString target = SoundCatalog::importTarget(m_customDir, fileName);
    // QFile::copy never overwrites: a file already at the target makes the import fail.
    if (!QFile::copy(path, target))
        return std::nullopt;
    reload();
    // Named after the target, not the original, because source() looks the file up in customDir.
    return QStringLiteral("file:") + QFileInfo(target).fileName();
}

void SoundFiles::removeFile(const QString &name)
{
    // Only ever a file inside our folder.
    if (SoundCatalog::isPlainFileName(name))
        QFile::remove(m_customDir + QLatin1Char('/') + name);
    reload();
}

QStringList SoundFiles::systemSounds() const
{
    // The optional tells "not read yet" from "read and empty", so an empty list is not asked for
    // again.
    if (!m_systemNames)
        m_systemNames = m_systemSounds ? m_systemSounds->names() : QStringList();
    return *m_systemNames;
}

QString SoundFiles::soundName(const QString &id)
{
    return SoundCatalog::soundName(id);
}

std::optional<SoundSource> SoundFiles::source(const QString &id) const
{
    // Tones carry their bytes and no path; the other kinds are the reverse. An unknown tone still
    // gives a source, since Tones::wav() falls back to the chime.
    if (id.startsWith(QLatin1String("tone:")))
        return SoundSource{id, QString(), Tones::wav(id)};
    if (id.startsWith(QLatin1String("system:"))) {
        if (!m_systemSounds)
            return std::nullopt;
        const QString path = m_systemSounds->path(id.mid(7));
        if (path.isEmpty())
            return std::nullopt;
        return SoundSource{id, path, {}};
    }
    if (id.startsWith(QLatin1String("file:"))) {
        const QString name = id.mid(5);
        if (!SoundCatalog::isPlainFileName(name))
            return std::nullopt;
        const QString path = m_customDir + QLatin1Char('/') + name;
        // Checked at each call, as the file may have gone since the last reload().
        const QFileInfo fi(path);
        if (!fi.isFile() || !fi.isReadable())
            return std::nullopt;
        return SoundSource{id, path, {}};
    }
    return std::nullopt;
}
