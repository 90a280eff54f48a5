#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A sound to play: a whole sound file held in memory, or a file on disk.
struct SoundSource {
    QString id;      // the sound id it stands for, for the record
    QString path;    // a file on disk, when `data` is empty
    QByteArray data; // a complete WAV file

    bool inMemory() const { return !data.isEmpty(); }

    friend bool operator==(const SoundSource &a, const SoundSource &b)
    {
        return a.id == b.id && a.path == b.path && a.data == b.data;
    }
    friend bool operator!=(const SoundSource &a, const SoundSource &b) { return !(a == b); }
};

// Sound output. One sound at a time: starting another cuts the current one short.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;

    // Plays the first of `candidates` that can be loaded, at `volume` (0…1); the others are
    // fallbacks, tried in order when one fails to load. Returns at once.
    virtual void play(const QList<SoundSource> &candidates, double volume) = 0;
    virtual void stop() = 0;
    // Whether the audio stack can decode the file; blocks until it knows (a short while).
    virtual bool canPlay(const QString &path) = 0;
};
