#pragma once

#include <QString>

// Opening the application when the user logs in. One backend per platform: XDG autostart on
// Linux, the login-item service on macOS.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // Registers (on) or unregisters (off) the application. An empty text on success, else what
    // went wrong, in words fit for the user.
    virtual QString setEnabled(bool on) = 0;
    virtual bool enabled() const = 0;
    // The system still wants the user to confirm the item (never the case with XDG autostart).
    virtual bool needsApproval() const = 0;
    // Shows the place of the system settings where login items are managed.
    virtual void openSystemSettings() = 0;
};
