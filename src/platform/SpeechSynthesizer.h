#pragma once

#include <QList>
#include <QLocale>
#include <QString>

struct SpeechVoice {
    QString id;       // stable across runs; what the preferences store
    QString name;     // as the speech engine names it
    QString language; // language code with a hyphen, e.g. "it-IT"

    friend bool operator==(const SpeechVoice &a, const SpeechVoice &b)
    {
        return a.id == b.id && a.name == b.name && a.language == b.language;
    }
    friend bool operator!=(const SpeechVoice &a, const SpeechVoice &b) { return !(a == b); }
};

// Text to speech. One phrase at a time: saying another cuts the current one short.
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;

    // Every installed voice, in the engine's order.
    virtual QList<SpeechVoice> voices() = 0;
    // Speaks `text` at `volume` (0…1). With a `voiceId`, that voice, or the engine's default
    // voice when no voice has that id; without one, the default voice for `language`.
    virtual void say(const QString &text, double volume, const QString &voiceId,
                     const QLocale &language) = 0;
    virtual void stop() = 0;
};
