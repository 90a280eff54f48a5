#pragma once

#include "alerts/SoundEvent.h"
#include "alerts/SoundPrefs.h"
#include "model/Row.h"
#include "views/SettingsForm.h"
#include "views/SettingsHost.h"
#include "views/SettingsWindow.h"

#include <QList>
#include <QPointer>
#include <QTime>
#include <QWidget>

#include <functional>

class Model;
class QComboBox;
#include <QFileDialog>
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QPushButton;
class QSettings;
class QSlider;
class QTimeEdit;
class QToolButton;
class QVBoxLayout;
class SymbolView;

// A time of day stored as minutes after midnight, as the time pickers show it: hour m / 60,
// minute m % 60. A value that is no time of day shows `fallback` (the current time).
QTime timeFromMinutes(qint64 minutes, const QTime &fallback);
// What a time picker stores: hour × 60 + minute (an invalid time counts as 0).
qint64 minutesFromTime(const QTime &time);
// The projects of the filter list: those of the current chats and those stored, without
// duplicates or empty names, in ascending text order.
QStringList projectChoices(const Rows &rows, const QStringList &stored);
// "Al massimo 1 volta", "Al massimo 3 volte".
QString repeatMaxLabel(qint64 value);
// The events' sound picker: the groups, with their headers, and the stored value of each choice.
struct SoundChoice {
    QString title;
    QString id; // empty for a group header
};
QList<SoundChoice> soundChoices(const QStringList &systemSounds, const QStringList &customFiles);

// What the sound settings window reads and drives. `center` and `settings` must outlive it.
struct SoundSettingsDeps {
    SoundControls *center = nullptr;
    Model *model = nullptr;
    QSettings *settings = nullptr; // for the chosen palette
    // The dark look is in force; unset: the application palette decides.
    std::function<bool()> dark;
    // Opens the desktop's notification settings; unset: "Apri Notifiche" is not offered.
    std::function<void()> openNotificationSettings;
};

// The "Suoni" window: a form over the alert preferences. Every control reads the live
// preferences and writes a changed copy back; the sound center saves and applies it at once.
class SoundSettingsView : public SettingsWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 760;
    static constexpr int kMinWidth = 480;
    static constexpr int kMinHeight = 420;

    explicit SoundSettingsView(SoundSettingsDeps deps, QWidget *parent = nullptr);

    // Reads every control's value from the live preferences.
    void sync();

    // The open file dialog and the failure alert while they are up (for tests and the shell).
    QFileDialog *fileDialog() const { return m_dialog; }
    QMessageBox *failureAlert() const { return m_alert; }
    // Imports the chosen files and reports those that failed.
    void importFiles(const QStringList &paths);

protected:
    void restyle(bool dark) override;
    void aboutToShow() override;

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

    void edit(const std::function<void(SoundPrefs &)> &change);
    void editEvent(SoundEvent e, const std::function<void(EventPrefs &)> &change);

    QWidget *buildMain();
    QWidget *buildEvents();
    QWidget *buildPresets();
    QWidget *buildReminders();
    QWidget *buildQuiet();
    QWidget *buildFilters();
    QWidget *buildVoice();
    // The voice picker from the voices known now, the chosen one selected.
    void fillVoices();
    QWidget *buildCustom();
    QWidget *buildThresholds();
    EventRow buildEventRow(SoundEvent e, QWidget *parent);
    void fillSoundPicker(EventRow &row);
    void syncEvent(EventRow &row, const SoundPrefs &prefs);
    void syncProjects(const SoundPrefs &prefs);
    void syncCustom();
    void chooseFiles();
    void resetIcons();

    SoundSettingsDeps m_deps;
    SoundControls &m_center;

    SwitchRow *m_enabled = nullptr;
    QSlider *m_volume = nullptr;
    QWidget *m_snoozed = nullptr;
    QLabel *m_snoozeText = nullptr;
    QWidget *m_notSnoozed = nullptr;
    QPushButton *m_snoozeMenu = nullptr;

    QWidget *m_eventsSection = nullptr;
    QList<EventRow> m_events;
    QWidget *m_group = nullptr; // "Profili" to "Soglie e tempi"

    QComboBox *m_repeat = nullptr;
    SettingsStepper *m_repeatMax = nullptr;

    SwitchRow *m_quietOn = nullptr;
    QWidget *m_quietTimes = nullptr;
    QTimeEdit *m_quietFrom = nullptr;
    QTimeEdit *m_quietTo = nullptr;
    SwitchRow *m_muteClaude = nullptr;
    SwitchRow *m_skipInFront = nullptr;

    SwitchRow *m_terminal = nullptr;
    SettingsSegments *m_projectMode = nullptr;
    QWidget *m_projectList = nullptr;
    QStringList m_projectNames;
    QLabel *m_noProjects = nullptr;
    QLabel *m_projectFootnote = nullptr;

    QComboBox *m_voice = nullptr;

    QWidget *m_customList = nullptr;
    QStringList m_customShown;
    bool m_customBuilt = false;

    QList<SettingsStepper *> m_thresholds;

    QPointer<QFileDialog> m_dialog;
    QPointer<QMessageBox> m_alert;
};
