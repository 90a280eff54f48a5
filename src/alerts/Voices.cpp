/*
 * Forwards listing, speaking and stopping to the speech engine, does nothing without one, and
 * relays the engine's news of its voices as a signal.
 */
#include "alerts/Voices.h"

#include <QPointer>

#include <algorithm>

Voices::Voices(SpeechSynthesizer *speech, QLocale locale, QObject *parent)
    : QObject(parent), m_speech(speech), m_locale(std::move(locale))
{
    if (m_speech) {
        // Held weakly, like every platform callback: the synthesiser may outlive us.
        QPointer<Voices> self(this);
        m_speech->setVoicesChanged([self] {
            if (self)
                Q_EMIT self->changed();
        });
    }
}

QList<SpeechVoice> Voices::sorted(QList<SpeechVoice> voices, const QLocale &current)
{
    // Only the language part counts, not the country: "it_IT" gives "it", so "it-IT" and "it-CH"
    // voices both land in group 0.
    const QString own = current.name().left(2);
    auto group = [&](const SpeechVoice &v) { return v.language.startsWith(own) ? 0 : 1; };
    // For an Italian user, en-US, it-IT, de-DE become it-IT, de-DE, en-US; voices equal in
    // language and name keep the engine's order.
    std::stable_sort(voices.begin(), voices.end(), [&](const SpeechVoice &a, const SpeechVoice &b) {
        const int ga = group(a), gb = group(b);
        if (ga != gb)
            return ga < gb;
        if (a.language != b.language)
            return a.language < b.language;
        return a.name < b.name;
    });
    return voices;
}

QList<SpeechVoice> Voices::list() const
{
    if (!m_speech)
        return {};
    // Nothing is cached: asking again after changed picks up the new voices.
    return sorted(m_speech->voices(), m_locale);
}

void Voices::say(const QString &text, double volume, const QString &voiceId)
{
    if (m_speech)
        m_speech->say(text, volume, voiceId, m_locale);
}

void Voices::stop()
{
    if (m_speech)
        m_speech->stop();
}
