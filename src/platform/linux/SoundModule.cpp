/*
 * Loads the sound library once, resolves its two factory functions and calls them to make players
 * and synthesisers. Both makers go through load() first, which settles the outcome under the
 * mutex; after that the function pointers no longer change, so they are called without the lock.
 */
#include "platform/linux/SoundModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QtDebug>

QString SoundModule::defaultPath()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/varnel/varnel-sound.so"));
}

SoundModule::SoundModule(QString path) : m_path(std::move(path)) {}

// The library is never unloaded: the players and synthesisers it made run its code until the
// very end of the process.
SoundModule::~SoundModule() = default;

bool SoundModule::load()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A failure is final too: later calls return false without trying the file or logging again.
    if (m_tried)
        return m_makeAudioPlayer && m_makeSpeechSynthesizer;
    m_tried = true;
    auto library = std::make_unique<QLibrary>(m_path);
    library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!library->load()) {
        qWarning().noquote() << "no sound or speech:" << library->errorString();
        return false;
    }
    m_makeAudioPlayer = reinterpret_cast<MakeAudioPlayer>(library->resolve(kAudioPlayerEntry));
    m_makeSpeechSynthesizer = reinterpret_cast<MakeSpeechSynthesizer>(library->resolve(kSpeechSynthesizerEntry));
    if (!m_makeAudioPlayer || !m_makeSpeechSynthesizer) {
        qWarning().noquote() << "no sound or speech:" << m_path << "is not Varnel's sound module";
        // Both or neither: clearing the pair lets loaded() test one pointer for the two.
        m_makeAudioPlayer = nullptr;
        m_makeSpeechSynthesizer = nullptr;
        return false;
    }
    m_library = std::move(library);
    return true;
}

bool SoundModule::loaded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_makeAudioPlayer != nullptr;
}

std::unique_ptr<AudioPlayer> SoundModule::audioPlayer(AudioPlayerEvents events)
{
    if (!load())
        return nullptr;
    // The events are passed by reference and end with this call, so the module must copy what its
    // player keeps.
    return std::unique_ptr<AudioPlayer>(m_makeAudioPlayer(events));
}

std::unique_ptr<SpeechSynthesizer> SoundModule::speechSynthesizer()
{
    if (!load())
        return nullptr;
    return std::unique_ptr<SpeechSynthesizer>(m_makeSpeechSynthesizer());
}
