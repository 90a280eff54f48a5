#pragma once

#include "platform/AppearanceNotifier.h"

class QDBusVariant;

// Listens to the desktop portal's SettingChanged for org.freedesktop.appearance, and to changes of
// the application palette (what PortalAppearance falls back to without a portal).
class PortalAppearanceNotifier : public AppearanceNotifier {
    Q_OBJECT
public:
    explicit PortalAppearanceNotifier(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
};
