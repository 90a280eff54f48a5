/*
 * Turns engine work into queued calls on a worker object living on the speech thread, so the
 * creation posted by start() runs before any say() that follows it. The voice list comes back the
 * same way, queued to this object, so m_voices and m_listed are written on its own thread and need
 * no lock.
 */
#include "platform/BackgroundSpeechSynthesizer.h"

BackgroundSpeechSynthesizer::BackgroundSpeechSynthesizer(Factory factory, QObject *parent)
    : QObject(parent), m_factory(std::move(factory))
{
    m_thread.setObjectName(QStringLiteral("varnel.speech"));
}

BackgroundSpeechSynthesizer::~BackgroundSpeechSynthesizer()
{
    if (!m_worker)
        return;
    // The engine goes on its own thread, after whatever it was still asked to do.
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_engine.reset();
            m_thread.quit();
        },
        Qt::QueuedConnection);
    // Blocks until the calls queued earlier have run and the quit takes effect; they capture
    // `this`, so the members must outlive them.
    m_thread.wait();
    delete m_worker;
}

void BackgroundSpeechSynthesizer::start()
{
    if (m_worker)
        return;
    // Has no parent, because Qt refuses to move an object with a parent to another thread.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            if (m_factory)
                m_engine = m_factory();
            const QList<SpeechVoice> listed = m_engine ? m_engine->voices() : QList<SpeechVoice>{};
            // `this` waits for this thread before it goes, so the answer always finds it.
            QMetaObject::invokeMethod(
                this,
                [this, listed] {
                    m_voices = listed;
                    m_listed = true;
                    notifyVoicesChanged();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void BackgroundSpeechSynthesizer::post(std::function<void(SpeechSynthesizer &)> call)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, call = std::move(call)] {
            // With no factory, or one that returned null, the call is dropped silently.
            if (m_engine)
                call(*m_engine);
        },
        Qt::QueuedConnection);
}

QList<SpeechVoice> BackgroundSpeechSynthesizer::voices()
{
    start();
    // The first call returns an empty list, since the engine is only now starting.
    return m_voices;
}

void BackgroundSpeechSynthesizer::say(const QString &text, double volume, const QString &voiceId,
                                      const QLocale &language)
{
    start();
    post([text, volume, voiceId, language](SpeechSynthesizer &engine) { engine.say(text, volume, voiceId, language); });
}

void BackgroundSpeechSynthesizer::stop()
{
    if (m_worker)
        post([](SpeechSynthesizer &engine) { engine.stop(); });
}
