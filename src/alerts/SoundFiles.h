#pragma once

#include "platform/AudioPlayer.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class SystemSoundLibrary;

// The sounds an alert may play, by sound id: the built-in tones ("tone:…"), the desktop's sounds
// ("system:…") and the user's own files kept in a folder of ours ("file:…"). Main thread only.
class SoundFiles : public QObject {
    Q_OBJECT
public:
    // `audio` tells which files are sounds; `systemSounds` lists the desktop's. Either may be null
    // (then nothing is imported, or there are no desktop sounds); those given must outlive this.
    SoundFiles(QString customDir, AudioPlayer *audio, SystemSoundLibrary *systemSounds, QObject *parent = nullptr);

    // The folder of the user's own sounds.
    QString customDir() const { return m_customDir; }
    // Its files, as last read.
    const QStringList &customFiles() const { return m_customFiles; }
    void reload();
    // Copies a sound file into customDir when the audio stack can play it; gives its sound id.
    std::optional<QString> importFile(const QString &path);
    // Deletes a file of customDir; a name that leads anywhere else is left alone.
    void removeFile(const QString &name);

    // The desktop's sounds, read once per run.
    QStringList systemSounds() const;
    // What a sound id is called in the settings.
    static QString soundName(const QString &id);
    // What the audio player is given for a sound id; nothing when it names no sound there is.
    std::optional<SoundSource> source(const QString &id) const;

signals:
    void customFilesChanged();

private:
    QString m_customDir;
    AudioPlayer *m_audio;
    SystemSoundLibrary *m_systemSounds;
    QStringList m_customFiles;
    mutable std::optional<QStringList> m_systemNames;
};
