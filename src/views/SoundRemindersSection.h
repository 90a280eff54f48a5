#pragma once

#include "views/SoundSection.h"

class QComboBox;

// "Al massimo 1 volta", "Al massimo 3 volte".
QString repeatMaxLabel(qint64 value);

// "Promemoria": how often a chat that still waits for the user sounds again, and how many times.
class SoundRemindersSection : public SoundSection {
    Q_OBJECT
public:
    explicit SoundRemindersSection(SoundControls &center, QWidget *parent = nullptr);
    void sync(const SoundPrefs &prefs) override;

private:
    QComboBox *m_repeat = nullptr;
    SettingsStepper *m_repeatMax = nullptr;
};
