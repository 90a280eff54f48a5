/*
 * Merges the portal's D-Bus signal and Qt's palette event into one changed() signal that carries
 * no value, so a listener has to read the appearance anew.
 */
#include "platform/linux/PortalAppearanceNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEvent>

PortalAppearanceNotifier::PortalAppearanceNotifier(QObject *parent) : AppearanceNotifier(parent)
{
    // The slot takes the whole message, so the value's variant type never has to be declared.
    m_listening = QDBusConnection::sessionBus().connect(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"), this,
        SLOT(onSettingChanged(QDBusMessage)));
    // The filter is installed only here, so the application must exist before this object for
    // palette changes to be noticed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool PortalAppearanceNotifier::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application sees events of its other objects too, hence the check on
    // watched.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        Q_EMIT changed();
    return AppearanceNotifier::eventFilter(watched, event);
}

void PortalAppearanceNotifier::onSettingChanged(const QDBusMessage &message)
{
    // The arguments are namespace, key and value; the signal comes for other settings as well.
    const QList<QVariant> args = message.arguments();
    if (args.size() >= 2 && args.at(0).toString() == QLatin1String("org.freedesktop.appearance")
        && args.at(1).toString() == QLatin1String("color-scheme"))
        Q_EMIT changed();
}
