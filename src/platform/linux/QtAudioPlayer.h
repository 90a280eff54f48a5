#pragma once

#include "platform/AudioPlayer.h"

#include <QObject>
#include <QPointer>

class QMediaPlayer;

// Sound output through Qt Multimedia. Each sound gets a player of its own, so a sound that is cut
// short cannot leak its end into the next one.
class QtAudioPlayer : public QObject, public AudioPlayer {
    Q_OBJECT
public:
    // How long canPlay waits for the decoder (and then the player) to say yes or no. GStreamer's
    // type discovery can take seconds on a busy machine; an import is worth the wait.
    static constexpr int kProbeTimeoutMs = 15000;
    // How long a file the player has loaded may take to show its sound.
    static constexpr int kSoundLateMs = 1000;

    explicit QtAudioPlayer(QObject *parent = nullptr);
    ~QtAudioPlayer() override;

    void play(const QList<SoundSource> &candidates, double volume) override;
    void stop() override;
    bool canPlay(const QString &path) override;

    // The id of the sound now loaded or playing; empty when silent.
    QString currentId() const { return m_currentId; }

signals:
    // A candidate started to sound.
    void started(const QString &id);
    // The sound played to its end.
    void finished(const QString &id);
    // No candidate of the last play could be loaded.
    void failed();

private:
    bool decoderAccepts(const QString &path);
    bool playerAccepts(const QString &path);
    void startNext();
    void release();

    QList<SoundSource> m_candidates;
    int m_next = 0;
    double m_volume = 1.0;
    QPointer<QMediaPlayer> m_player;
    QString m_currentId;
    bool m_startedSent = false;
};
