#pragma once

#include "views/SoundSection.h"

class QLabel;
class QPushButton;

// "Suoni": the master switch, the general volume, and the snooze: the silence under way with
// its end and "Riattiva", or the menu to start one.
class SoundMainSection : public SoundSection {
    Q_OBJECT
public:
    explicit SoundMainSection(SoundControls &center, QWidget *parent = nullptr);
    void sync(const SoundPrefs &prefs) override;

private:
    SwitchRow *m_enabled = nullptr;
    QSlider *m_volume = nullptr;
    QWidget *m_snoozed = nullptr;
    QLabel *m_snoozeText = nullptr;
    QWidget *m_notSnoozed = nullptr;
    QPushButton *m_snoozeMenu = nullptr;
};
