#pragma once

#include "platform/SpeechSynthesizer.h"

#include <functional>
#include <memory>

// Starts the real synthesiser only when something is to be said or its voices are asked for.
// Starting a speech engine can take seconds (speech-dispatcher starts and lists every voice),
// which must not hold up the application's first window; most runs never speak at all.
class LazySpeechSynthesizer : public SpeechSynthesizer {
public:
    using Factory = std::function<std::unique_ptr<SpeechSynthesizer>()>;
    explicit LazySpeechSynthesizer(Factory factory) : m_factory(std::move(factory)) {}

    QList<SpeechVoice> voices() override { return engine() ? engine()->voices() : QList<SpeechVoice>{}; }
    void say(const QString &text, double volume, const QString &voiceId, const QLocale &language) override
    {
        if (engine())
            engine()->say(text, volume, voiceId, language);
    }
    // Nothing can be speaking before the engine exists, so stopping does not start it.
    void stop() override
    {
        if (m_engine)
            m_engine->stop();
    }
    bool started() const { return m_engine != nullptr; }

private:
    SpeechSynthesizer *engine()
    {
        if (!m_engine && m_factory)
            m_engine = m_factory();
        return m_engine.get();
    }

    Factory m_factory;
    std::unique_ptr<SpeechSynthesizer> m_engine;
};
