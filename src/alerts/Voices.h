#pragma once

#include "platform/SpeechSynthesizer.h"

#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>

// The speech engine's voices, listed for the user and spoken with in the user's language.
// Main thread only.
class Voices : public QObject {
    Q_OBJECT
public:
    // `speech` may be null: then there are no voices and nothing is spoken. When given it must
    // outlive this. `locale` picks the voice when none is chosen and orders the list.
    Voices(SpeechSynthesizer *speech, QLocale locale, QObject *parent = nullptr);

    // Every installed voice known so far, the user's language first, then by language code and
    // name. Asking starts the speech engine; changed follows once it has listed them.
    QList<SpeechVoice> list() const;
    static QList<SpeechVoice> sorted(QList<SpeechVoice> voices, const QLocale &current);

    // Speaks `text` with the voice `voiceId` (empty: the language's own), cutting short any speech.
    void say(const QString &text, double volume, const QString &voiceId);
    void stop();

signals:
    // list() has more to answer: the speech engine, started in the background, listed them.
    void changed();

private:
    SpeechSynthesizer *m_speech;
    QLocale m_locale;
};
