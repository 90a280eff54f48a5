#pragma once

#include "views/SoundSection.h"

#include <QTime>

class QTimeEdit;

// A time of day stored as minutes after midnight, as the time pickers show it: hour m / 60,
// minute m % 60. A value that is no time of day shows `fallback` (the current time).
QTime timeFromMinutes(qint64 minutes, const QTime &fallback);
// What a time picker stores: hour × 60 + minute (an invalid time counts as 0).
qint64 minutesFromTime(const QTime &time);

// "Quando tacere": the quiet hours, and the two moments the user is already looking.
class SoundQuietSection : public SoundSection {
    Q_OBJECT
public:
    explicit SoundQuietSection(SoundControls &center, QWidget *parent = nullptr);
    void sync(const SoundPrefs &prefs) override;

private:
    SwitchRow *m_quietOn = nullptr;
    QWidget *m_quietTimes = nullptr;
    QTimeEdit *m_quietFrom = nullptr;
    QTimeEdit *m_quietTo = nullptr;
    SwitchRow *m_muteClaude = nullptr;
    SwitchRow *m_skipInFront = nullptr;
};
