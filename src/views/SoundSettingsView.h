#pragma once

#include "views/SettingsForm.h"
#include "views/SettingsHost.h"
#include "views/SettingsWindow.h"

#include <QFileDialog>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class Model;
class QSettings;
class SoundSection;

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

// The "Suoni" window: a form over the alert preferences, one section per concern (views/Sound*Section).
// Every control reads the live preferences and writes a changed copy back; the sound center saves
// and applies it at once.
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
    void chooseFiles();

    SoundSettingsDeps m_deps;
    SoundControls &m_center;

    QWidget *m_eventsSection = nullptr;
    QWidget *m_group = nullptr; // "Profili" to "Soglie e tempi"
    QList<SoundSection *> m_sections;

    QPointer<QFileDialog> m_dialog;
    QPointer<QMessageBox> m_alert;
};
