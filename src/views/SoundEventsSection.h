#pragma once

#include "alerts/SoundEvent.h"
#include "views/SoundSection.h"

#include <QList>
#include <QStringList>

class QComboBox;
class QLineEdit;
class QToolButton;

// The events' sound picker: the groups, with their headers, and the stored value of each choice.
struct SoundChoice {
    QString title;
    QString id; // empty for a group header
};
QList<SoundChoice> soundChoices(const QStringList &systemSounds, const QStringList &customFiles);

// "Eventi": one row per event with its sound, a preview, its switch and, while it sounds or
// shows a banner, its volume, its banner and the voice's phrase.
class SoundEventsSection : public SoundSection {
    Q_OBJECT
public:
    // `openNotificationSettings` unset: "Apri Notifiche" is not offered.
    SoundEventsSection(SoundControls &center, std::function<void()> openNotificationSettings,
                       QWidget *parent = nullptr);
    void sync(const SoundPrefs &prefs) override;

private:
    struct EventRow {
        SoundEvent event;
        QWidget *box = nullptr;
        QComboBox *sound = nullptr;
        QToolButton *play = nullptr;
        SwitchButton *on = nullptr;
        QWidget *details = nullptr;
        QSlider *volume = nullptr;
        QCheckBox *banner = nullptr;
        QWidget *denied = nullptr;
        QLineEdit *phrase = nullptr;
        QStringList builtFor; // the custom files the picker was filled with
    };

    void editEvent(SoundEvent e, const std::function<void(EventPrefs &)> &change);
    EventRow buildEventRow(SoundEvent e);
    void fillSoundPicker(EventRow &row);
    void syncEvent(EventRow &row, const SoundPrefs &prefs);

    std::function<void()> m_openNotificationSettings;
    QList<EventRow> m_events;
};
