#pragma once

#include "platform/SpeechSynthesizer.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

// Runs the real synthesiser on a thread of its own, started the first time something is to be
// said or its voices are asked for. Starting a speech engine takes seconds (speech-dispatcher
// starts and lists every voice: thousands where espeak-ng offers its variants), which must hold
// up no window and no alert; most runs never speak at all.
//
// Calls come from the main thread and return at once; they reach the engine in the order they
// were made. voices() answers what the engine has listed so far (nothing until it has started);
// once the list arrives, the voices-changed notice runs on the main thread.
class BackgroundSpeechSynthesizer : public QObject, public SpeechSynthesizer {
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<SpeechSynthesizer>()>;
    explicit BackgroundSpeechSynthesizer(Factory factory, QObject *parent = nullptr);
    ~BackgroundSpeechSynthesizer() override;

    QList<SpeechVoice> voices() override;
    void say(const QString &text, double volume, const QString &voiceId, const QLocale &language) override;
    // Nothing can be speaking before the engine exists, so stopping does not start it.
    void stop() override;

    bool started() const { return m_worker != nullptr; }
    // The engine has listed its voices.
    bool voicesListed() const { return m_listed; }

private:
    void start();
    // Runs `call` with the engine, on the engine's thread, after every call posted before it.
    void post(std::function<void(SpeechSynthesizer &)> call);

    Factory m_factory;
    QThread m_thread;
    // Lives on m_thread; its queue is the engine's queue.
    QObject *m_worker = nullptr;
    // Made, used and destroyed on m_thread only.
    std::unique_ptr<SpeechSynthesizer> m_engine;
    QList<SpeechVoice> m_voices;
    bool m_listed = false;
};
