#pragma once

#include "platform/SpeechSynthesizer.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QVoice>

#include <optional>

class QTextToSpeech;

// Speech through Qt's text to speech, preferring speech-dispatcher (speechd) where it is installed.
class QtSpeechSynthesizer : public QObject, public SpeechSynthesizer {
    Q_OBJECT
public:
    // `engine` empty: speechd when available, otherwise Qt's default engine.
    explicit QtSpeechSynthesizer(const QString &engine = QString(), QObject *parent = nullptr);

    QString engine() const;
    // Whether the engine started and can speak.
    bool ready() const;

    QList<SpeechVoice> voices() override;
    void say(const QString &text, double volume, const QString &voiceId,
             const QLocale &language) override;
    void stop() override;

    QTextToSpeech *textToSpeech() const { return m_tts; }

    // The id under which a voice is stored: its language code, a slash and its name.
    static QString voiceId(const QVoice &voice);
    static QString languageCode(const QLocale &locale);

private:
    struct Known {
        SpeechVoice voice;
        QVoice engineVoice;
    };
    const QList<Known> &known();

    QTextToSpeech *m_tts = nullptr;
    QLocale m_defaultLocale;
    QVoice m_defaultVoice;
    // Listing the voices walks every locale of the engine, so it happens once.
    std::optional<QList<Known>> m_known;
};
