#pragma once
// GNOME Shell's windows through Varnel's own Shell extension (packaging/gnome-shell): an object
// on the Shell's connection to the session bus that lists the windows with their process and
// focus, and activates one. GNOME offers programs nothing of the kind itself. The Shell counts
// only when the bus says its name belongs to this user.
#include "platform/linux/CompositorWindows.h"

#include <QDBusConnection>
#include <QObject>

class GnomeShellWindows : public QObject, public CompositorWindows {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 3000;
    // The extension's identity, as installed for the user and as the settings window names it.
    static QString extensionUuid();     // "varnel-windows@varnel.app"
    static QString shellService();      // "org.gnome.Shell"
    static QString objectPath();        // "/app/varnel/ShellWindows"
    static QString interfaceName();     // "app.varnel.ShellWindows"

    explicit GnomeShellWindows(QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = kTimeoutMs);

    void list(std::function<void(std::optional<CompositorWindowList>)> done) override;
    void activate(const CompositorWindow &window, std::function<void(const QString &failure)> done) override;

    // Whether the running Shell has the extension on, asked of the bus; false when it is not this
    // user's Shell.
    bool extensionRunning() const;

    // The windows of the extension's listing.
    static CompositorWindowList windowsOfListing(const QString &json);

private:
    QDBusConnection m_bus;
    int m_timeoutMs;
};
