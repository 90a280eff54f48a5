#pragma once

#include "views/SoundSection.h"

class QComboBox;

// "Voce": the voice the phrases are spoken with, from the voices the speech engine lists.
class SoundVoiceSection : public SoundSection {
    Q_OBJECT
public:
    explicit SoundVoiceSection(SoundControls &center, QWidget *parent = nullptr);
    void sync(const SoundPrefs &prefs) override;

private:
    // The voice picker from the voices known now, the chosen one selected.
    void fillVoices();

    QComboBox *m_voice = nullptr;
};
