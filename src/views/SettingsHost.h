#pragma once

#include "alerts/SoundEvent.h"
#include "alerts/SoundPrefs.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What the settings window says of a helper the desktop needs from Varnel (GNOME Shell: Varnel's
// extension), and whether it offers to install it.
struct DesktopHelperStatus {
    QString title;       // the section's title, the desktop's name
    QString text;        // what it is, whether it is there, what is missing without it
    bool canInstall = false;
};

// What the settings windows ask of the application shell. Every member may be left unset: the
// control that needs it then does nothing (or, for the login state, reads as off), so the windows
// never depend on the shell's concrete class.
struct SettingsActions {
    // Whether the dark look is in force right now (the resolved theme). Unset: the window's own
    // palette decides.
    std::function<bool()> dark;
    // The theme was chosen: apply it to the application, the page and the main window.
    std::function<void()> applyTheme;
    // The palette was chosen: hand the page its palette again and repaint the main window.
    std::function<void()> syncTheme;
    std::function<void()> showSounds;
    // The floating panel.
    std::function<void(bool on)> setWidget;
    std::function<void()> togglePinned;
    std::function<void(const QString &key)> setAnchorKey;
    // The login item: the change answers an error text, or nothing when it worked.
    std::function<std::optional<QString>(bool on)> setLoginItem;
    std::function<bool()> loginEnabled;
    std::function<bool()> loginNeedsApproval;
    std::function<void()> openLoginItemsSettings;
    // The setup prompts.
    std::function<void(bool update)> runSetupFromSettings;
    std::function<void()> confirmUninstall;
    // "Installa su questa macchina": installs the service on another machine over ssh and
    // reports the installer's answer as the setup prompts do.
    std::function<void(const QString &destination)> installOnMachine;
    // Restarts the local service's per-user agent.
    std::function<void()> restartService;
    // "Rispondi ai permessi da Varnel": stores the choice and tells the local service.
    std::function<void(bool on)> setAnswerPermissions;
    // The desktop's helper; unset where the desktop needs none (the section is not shown).
    // Installing answers a note for the user, empty when it worked.
    std::function<DesktopHelperStatus()> desktopHelperStatus;
    std::function<QString()> installDesktopHelper;
};

// One speech voice as the voice picker lists it.
struct VoiceChoice {
    QString id;
    QString name;
    QString language; // "it-IT"
};

// The sound center as the settings windows see it: the live preferences and the operations on
// them. An adapter over the application's sound center implements it; tests use a stand-in.
class SoundControls : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual SoundPrefs prefs() const = 0;
    // Replaces the live preferences (saved and announced by the sound center).
    virtual void setPrefs(const SoundPrefs &prefs) = 0;
    // "allowed", "denied" or "unknown".
    virtual QString bannerStatus() const = 0;
    virtual QStringList customFiles() const = 0;
    virtual std::optional<QString> snoozeText() const = 0;

    virtual void refreshBannerStatus() = 0;
    virtual void requestBanners() = 0;
    virtual void reloadCustomFiles() = 0;
    virtual void snooze(int minutes) = 0;
    virtual void snoozeUntilMorning() = 0;
    virtual void unsnooze() = 0;
    virtual void preview(SoundEvent e) = 0;
    virtual void playSound(const QString &id, const QString &fallback, double volume) = 0;
    // The new sound id, or nothing when the file cannot be used.
    virtual std::optional<QString> importSound(const QString &path) = 0;
    virtual void removeSound(const QString &name) = 0;
    virtual QList<VoiceChoice> voices() const = 0;
    virtual QStringList systemSounds() const = 0;

signals:
    // Any of the preferences, the banner status, the custom files or the snooze changed.
    void changed();
    // voices() has more to answer (the speech engine starts in the background).
    void voicesChanged();
};
