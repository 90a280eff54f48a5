/*
 * Speaks one text at a time on a single engine and lists its voices under ids that can be stored.
 * The constructor remembers the engine's first locale and voice, and say() falls back on them when
 * no listed voice is asked for, so an earlier request does not carry over. known() builds the
 * voice list on first need, for voices() and for say() with a voice id.
 */
#include "platform/linux/sound/QtSpeechSynthesizer.h"

#include <QSet>
#include <QTextToSpeech>

#include <algorithm>

QtSpeechSynthesizer::QtSpeechSynthesizer(const QString &engine, QObject *parent) : QObject(parent)
{
    QString chosen = engine;
    if (chosen.isEmpty() && QTextToSpeech::availableEngines().contains(QStringLiteral("speechd")))
        chosen = QStringLiteral("speechd");
    m_tts = chosen.isEmpty() ? new QTextToSpeech(this) : new QTextToSpeech(chosen, this);
    m_defaultLocale = m_tts->locale();
    m_defaultVoice = m_tts->voice();
}

QString QtSpeechSynthesizer::engine() const
{
    return m_tts->engine();
}

bool QtSpeechSynthesizer::ready() const
{
    return m_tts->state() != QTextToSpeech::Error;
}

// The locale name it_IT becomes it-IT, and voiceId() then gives it-IT/Anna for a voice named Anna.
QString QtSpeechSynthesizer::languageCode(const QLocale &locale)
{
    return locale.name().replace(QLatin1Char('_'), QLatin1Char('-'));
}

QString QtSpeechSynthesizer::voiceId(const QVoice &voice)
{
    return languageCode(voice.locale()) + QLatin1Char('/') + voice.name();
}

const QList<QtSpeechSynthesizer::Known> &QtSpeechSynthesizer::known()
{
    if (m_known)
        return *m_known;
    m_known.emplace();
    if (!ready())
        return *m_known;
    // The engine lists the voices of its current locale only, so visit each locale in turn and
    // come back to where it was.
    const QLocale wasLocale = m_tts->locale();
    const QVoice wasVoice = m_tts->voice();
    // A voice reported under several locales is kept once, where it is first met.
    QSet<QString> seen;
    for (const QLocale &locale : m_tts->availableLocales()) {
        m_tts->setLocale(locale);
        for (const QVoice &v : m_tts->availableVoices()) {
            const QString id = voiceId(v);
            if (seen.contains(id))
                continue;
            seen.insert(id);
            m_known->append(Known{SpeechVoice{id, v.name(), languageCode(v.locale())}, v});
        }
    }
    // The locale goes first, since setting it picks a voice and would undo the one restored.
    m_tts->setLocale(wasLocale);
    m_tts->setVoice(wasVoice);
    return *m_known;
}

QList<SpeechVoice> QtSpeechSynthesizer::voices()
{
    QList<SpeechVoice> out;
    for (const Known &k : known())
        out.append(k.voice);
    return out;
}

void QtSpeechSynthesizer::say(const QString &text, double volume, const QString &voiceId,
                              const QLocale &language)
{
    if (!ready())
        return;
    // A text still being spoken is cut short, not left to finish first.
    m_tts->stop();
    if (!voiceId.isEmpty()) {
        const auto &list = known();
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const Known &k) { return k.voice.id == voiceId; });
        if (it != list.end()) {
            m_tts->setLocale(it->engineVoice.locale());
            m_tts->setVoice(it->engineVoice);
        } else {
            // A voice id that is not in the list gets the engine's defaults, not a voice for
            // `language`.
            m_tts->setLocale(m_defaultLocale);
            m_tts->setVoice(m_defaultVoice);
        }
    } else {
        // Setting the locale picks that language's default voice; an engine without the
        // language keeps its own default.
        m_tts->setLocale(m_defaultLocale);
        // Without this reset, an engine that lacks `language` could go on with the voice of an
        // earlier call.
        m_tts->setVoice(m_defaultVoice);
        m_tts->setLocale(language);
    }
    m_tts->setVolume(std::clamp(volume, 0.0, 1.0));
    m_tts->say(text);
}

void QtSpeechSynthesizer::stop()
{
    if (ready())
        m_tts->stop();
}
