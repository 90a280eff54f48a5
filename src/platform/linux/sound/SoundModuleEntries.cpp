// The entry points of varnel-sound.so, the module SoundModule loads on first use.
#include "platform/linux/SoundModule.h"
#include "platform/linux/sound/QtAudioPlayer.h"
#include "platform/linux/sound/QtSpeechSynthesizer.h"

#include <type_traits>

// Callbacks that are not set are skipped; the others have the player as context, so their
// connections end with it. The player has no parent, so it lives until the caller deletes it.
extern "C" Q_DECL_EXPORT AudioPlayer *varnel_sound_audio_player(const AudioPlayerEvents &events)
{
    auto *player = new QtAudioPlayer;
    if (events.started)
        QObject::connect(player, &QtAudioPlayer::started, player, events.started);
    if (events.finished)
        QObject::connect(player, &QtAudioPlayer::finished, player, events.finished);
    if (events.failed)
        QObject::connect(player, &QtAudioPlayer::failed, player, events.failed);
    return player;
}

// Has no parent either; without arguments the constructor picks the engine itself.
extern "C" Q_DECL_EXPORT SpeechSynthesizer *varnel_sound_speech_synthesizer()
{
    return new QtSpeechSynthesizer;
}

// The signatures SoundModule resolves them with.
static_assert(std::is_same_v<decltype(&varnel_sound_audio_player), SoundModule::MakeAudioPlayer>);
// A lookup by name carries no type, so a mismatch has to stop the build here.
static_assert(std::is_same_v<decltype(&varnel_sound_speech_synthesizer), SoundModule::MakeSpeechSynthesizer>);
