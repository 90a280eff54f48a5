#pragma once

#include "platform/AppearanceNotifier.h"

#include <QDBusMessage>

// Listens to the desktop portal's SettingChanged for org.freedesktop.appearance, and to changes of
// the application palette (what PortalAppearance falls back to without a portal).
class PortalAppearanceNotifier : public AppearanceNotifier {
    Q_OBJECT
public:
    explicit PortalAppearanceNotifier(QObject *parent = nullptr);

    // Whether the portal's signal is being listened to (false without a session bus).
    bool listening() const { return m_listening; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &message);

private:
    bool m_listening = false;
};
