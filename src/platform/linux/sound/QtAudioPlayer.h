#pragma once

#include "platform/AudioPlayer.h"

#include <QObject>
#include <QPointer>

class QAudioSink;
class QMediaPlayer;

// Sound output through Qt Multimedia. Each sound gets a player of its own, so a sound that is cut
// short cannot leak its end into the next one. A sound held in memory as plain PCM WAV (the
// tones) goes straight to an audio sink: a media player first builds and prerolls a decoding
// pipeline, which takes most of a second, and an alert is worth hearing the moment it is due.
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
    // Plays a PCM WAV held in memory on an audio sink; false when it is not one a sink takes.
    bool startPcm(const QByteArray &wav, const QString &id);
    void release();

    QList<SoundSource> m_candidates;
    int m_next = 0;
    double m_volume = 1.0;
    QPointer<QMediaPlayer> m_player;
    QPointer<QAudioSink> m_sink;
    QString m_currentId;
    bool m_startedSent = false;
};
