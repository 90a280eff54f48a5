/*
 * Forwards playing and probing to a player that the sound module makes on first need, and turns
 * that player's callbacks into this object's signals.
 */
#include "platform/linux/OnDemandAudioPlayer.h"

#include "platform/linux/SoundModule.h"

OnDemandAudioPlayer::OnDemandAudioPlayer(SoundModule &module, QObject *parent) : QObject(parent), m_module(module) {}

OnDemandAudioPlayer::~OnDemandAudioPlayer() = default;

AudioPlayer *OnDemandAudioPlayer::player()
{
    // After a failed load this stays null, so the next call asks the module again, which answers
    // from its remembered failure instead of retrying.
    if (!m_player) {
        AudioPlayerEvents events;
        events.started = [this](const QString &id) { emit started(id); };
        events.finished = [this](const QString &id) { emit finished(id); };
        events.failed = [this] { emit failed(); };
        m_player = m_module.audioPlayer(std::move(events));
    }
    return m_player.get();
}

void OnDemandAudioPlayer::play(const QList<SoundSource> &candidates, double volume)
{
    if (AudioPlayer *p = player())
        p->play(candidates, volume);
    else
        emit failed();
}

void OnDemandAudioPlayer::stop()
{
    if (m_player)
        m_player->stop();
}

bool OnDemandAudioPlayer::canPlay(const QString &path)
{
    AudioPlayer *p = player();
    return p && p->canPlay(path);
}
