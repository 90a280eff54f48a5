#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <functional>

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

    // Every installed voice known so far, in the engine's order. An engine that starts in the
    // background knows none at first and tells when it has listed them (setVoicesChanged).
    virtual QList<SpeechVoice> voices() = 0;
    // Runs `changed` (on the caller's thread) whenever voices() has something new to answer.
    void setVoicesChanged(std::function<void()> changed) { m_voicesChanged = std::move(changed); }
    // Speaks `text` at `volume` (0…1). With a `voiceId`, that voice, or the engine's default
    // voice when no voice has that id; without one, the default voice for `language`.
    virtual void say(const QString &text, double volume, const QString &voiceId,
                     const QLocale &language) = 0;
    virtual void stop() = 0;

protected:
    void notifyVoicesChanged()
    {
        if (m_voicesChanged)
            m_voicesChanged();
    }

private:
    std::function<void()> m_voicesChanged;
};
