#pragma once

#include "platform/AudioPlayer.h"

#include <QFileInfo>
#include <QList>
#include <QSet>

// Records what it was asked to play; "plays" the first candidate that exists.
class FakeAudioPlayer : public AudioPlayer {
public:
    struct Play {
        QList<SoundSource> candidates;
        double volume = 0;
    };

    void play(const QList<SoundSource> &candidates, double volume) override
    {
        plays.append(Play{candidates, volume});
        current.clear();
        for (const SoundSource &s : candidates) {
            if (s.inMemory() || QFileInfo(s.path).isFile()) {
                current = s.id;
                break;
            }
        }
    }
    void stop() override
    {
        ++stops;
        current.clear();
    }
    bool canPlay(const QString &path) override
    {
        probed.append(path);
        return playable.contains(QFileInfo(path).fileName());
    }

    QList<Play> plays;
    int stops = 0;
    QString current;
    // File names (without folder) that canPlay accepts.
    QSet<QString> playable;
    QStringList probed;
};
