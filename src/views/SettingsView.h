#pragma once

#include "views/SettingsForm.h"
#include "views/SettingsHost.h"
#include "views/SettingsWindow.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class Model;
class PaletteCard;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSettings;
class RemoteInstall;
class Setup;
class UpdateChecker;
class UpdateSection;

// What the general settings window reads and drives. The settings store and the runner must
// outlive the window; the others may be absent, and then their controls do nothing.
struct SettingsViewDeps {
    QSettings *settings = nullptr;
    Model *model = nullptr;
    Setup *setup = nullptr; // nullptr: Setup::shared()
    RemoteInstall *remoteInstall = nullptr; // nullptr: no installation on other machines
    UpdateChecker *updates = nullptr;
    SoundControls *sound = nullptr;
    // The build may publish to the cloud key-value store (CloudPublisher::available()).
    bool cloudAvailable = false;
    SettingsActions actions;
};

// The "Impostazioni" window: one scrolling grouped form with every general setting (updates,
// appearance, start-up, sounds, the floating widget, the phone widget, the local service), on
// the chosen palette's backdrop and tinted with its accent. Each control writes a settings key or
// calls the shell; the form keeps only the login item's state, re-read each time it is shown.
class SettingsView : public SettingsWindow {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 720;

    explicit SettingsView(SettingsViewDeps deps, QWidget *parent = nullptr);

    // Re-reads the login item's state.
    void refreshLogin();
    // Re-reads everything bound to the settings store (the status menu and the compact bar
    // write the same keys).
    void syncFromSettings();

protected:
    void restyle(bool dark) override;
    void aboutToShow() override;
    bool event(QEvent *event) override;

private:
    QWidget *buildAppearance();
    QWidget *buildStartup();
    QWidget *buildSounds();
    QWidget *buildWidget();
    QWidget *buildPhone();
    QWidget *buildPermissions();
    QWidget *buildService();
    QWidget *buildDesktopHelper();
    void syncDesktopHelper();
    void syncSound();
    void syncService();
    void syncLogin();
    void choosePalette(const QString &id);

    SettingsViewDeps m_deps;
    Setup &m_setup;

    UpdateSection *m_updates = nullptr;
    SettingsSegments *m_theme = nullptr;
    QList<PaletteCard *> m_cards;

    bool m_login = false;
    bool m_needsApproval = false;
    std::optional<QString> m_loginError;
    SwitchRow *m_loginRow = nullptr;
    QWidget *m_approval = nullptr;
    QLabel *m_loginErrorLabel = nullptr;

    SwitchButton *m_soundSwitch = nullptr;
    QLabel *m_soundNote = nullptr;

    SwitchRow *m_widgetRow = nullptr;
    SwitchRow *m_pinnedRow = nullptr;
    QComboBox *m_anchor = nullptr;

    SwitchRow *m_icloudRow = nullptr;
    SwitchRow *m_answerRow = nullptr;

    QWidget *m_dot = nullptr;
    QLabel *m_serviceHeader = nullptr;
    QWidget *m_installBlock = nullptr;
    QLabel *m_installNote = nullptr;
    QPushButton *m_update = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_install = nullptr;
    QLabel *m_jqNote = nullptr;
    QPushButton *m_python = nullptr;
    QProgressBar *m_busy = nullptr;
    QLabel *m_setupMessage = nullptr;

    QWidget *m_desktopHelper = nullptr;
    QLabel *m_desktopHelperNote = nullptr;
    QPushButton *m_installDesktopHelper = nullptr;
    QLabel *m_desktopHelperResult = nullptr;
};

// The service section's installation line for a known status.
struct SetupStatus;
QString installationLine(const SetupStatus &status);
