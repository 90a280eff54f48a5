#pragma once

#include "platform/AudioPlayer.h"
#include "platform/SpeechSynthesizer.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class QLibrary;

// What a player of sounds tells about the sound it plays, on the thread it plays on.
struct AudioPlayerEvents {
    std::function<void(const QString &id)> started;  // a candidate started to sound
    std::function<void(const QString &id)> finished; // it played to its end
    std::function<void()> failed;                    // no candidate could be loaded
};

// The sound and speech backends (QtAudioPlayer, QtSpeechSynthesizer) live in a module of their
// own, varnel-sound.so, loaded the first time a sound plays, a sound file is probed or a voice is
// wanted. Qt Multimedia and Qt's text to speech bring PulseAudio, GStreamer and a row of codecs
// with them: megabytes of mapped libraries, relocations and heap that a program waiting in the
// tray has no use for, and most runs never play a sound. Once loaded the module stays.
class SoundModule {
public:
    // lib/varnel/varnel-sound.so beside the program's bin folder, in a build tree as installed.
    static QString defaultPath();

    explicit SoundModule(QString path = defaultPath());
    ~SoundModule();
    SoundModule(const SoundModule &) = delete;
    SoundModule &operator=(const SoundModule &) = delete;

    // Loads the module, the first time only; from any thread. False when it cannot be loaded
    // (the reason is logged once).
    bool load();
    bool loaded() const;

    // A new sound player telling `events`; null when the module cannot be loaded.
    std::unique_ptr<AudioPlayer> audioPlayer(AudioPlayerEvents events);
    // A new speech synthesiser for the calling thread; null when the module cannot be loaded.
    std::unique_ptr<SpeechSynthesizer> speechSynthesizer();

    // The module's entry points, by these names.
    using MakeAudioPlayer = AudioPlayer *(*)(const AudioPlayerEvents &events);
    using MakeSpeechSynthesizer = SpeechSynthesizer *(*)();
    static constexpr const char *kAudioPlayerEntry = "varnel_sound_audio_player";
    static constexpr const char *kSpeechSynthesizerEntry = "varnel_sound_speech_synthesizer";

private:
    QString m_path;
    mutable std::mutex m_mutex;
    bool m_tried = false;
    std::unique_ptr<QLibrary> m_library;
    MakeAudioPlayer m_makeAudioPlayer = nullptr;
    MakeSpeechSynthesizer m_makeSpeechSynthesizer = nullptr;
};
