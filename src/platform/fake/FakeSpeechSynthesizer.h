/*
 * Takes the place of speech output: a say() call appends its arguments to a public list, stop()
 * only bumps a counter, and voices() returns whatever list was put in beforehand.
 */
#pragma once

#include "platform/SpeechSynthesizer.h"

// Records what it was asked to say.
class FakeSpeechSynthesizer : public SpeechSynthesizer {
public:
    struct Utterance {
        QString text;
        double volume = 0;
        QString voiceId;
        QLocale language;
    };

    QList<SpeechVoice> voices() override { return installed; }
    void say(const QString &text, double volume, const QString &voiceId,
             const QLocale &language) override
    {
        said.append(Utterance{text, volume, voiceId, language});
    }
    void stop() override { ++stops; }

    QList<SpeechVoice> installed;
    QList<Utterance> said;
    int stops = 0;
};
