#pragma once

#include "platform/AudioPlayer.h"

#include <QObject>

#include <memory>

class SoundModule;

// Sound output through the sound module (see SoundModule), loaded the first time a sound plays or
// a file is probed. Until then nothing can be sounding, so stopping loads nothing.
class OnDemandAudioPlayer : public QObject, public AudioPlayer {
    Q_OBJECT
public:
    explicit OnDemandAudioPlayer(SoundModule &module, QObject *parent = nullptr);
    ~OnDemandAudioPlayer() override;

    void play(const QList<SoundSource> &candidates, double volume) override;
    void stop() override;
    bool canPlay(const QString &path) override;

    // The module's player has been made.
    bool loaded() const { return m_player != nullptr; }

signals:
    // A candidate started to sound.
    void started(const QString &id);
    // The sound played to its end.
    void finished(const QString &id);
    // No candidate of the last play could be loaded (also when the module cannot be).
    void failed();

private:
    AudioPlayer *player();

    SoundModule &m_module;
    std::unique_ptr<AudioPlayer> m_player;
};
