#pragma once

#include "views/SoundSection.h"

#include <QList>

// "Soglie e tempi": the context and plan-limit thresholds, how long a state must last, and the
// pause between two equal alerts.
class SoundThresholdsSection : public SoundSection {
    Q_OBJECT
public:
    explicit SoundThresholdsSection(SoundControls &center, QWidget *parent = nullptr);
    void sync(const SoundPrefs &prefs) override;

private:
    QList<SettingsStepper *> m_thresholds;
};
