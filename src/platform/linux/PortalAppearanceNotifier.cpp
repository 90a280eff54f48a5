#include "platform/linux/PortalAppearanceNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QEvent>

PortalAppearanceNotifier::PortalAppearanceNotifier(QObject *parent) : AppearanceNotifier(parent)
{
    QDBusConnection::sessionBus().connect(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"), this,
        SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool PortalAppearanceNotifier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        Q_EMIT changed();
    return AppearanceNotifier::eventFilter(watched, event);
}

void PortalAppearanceNotifier::onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &)
{
    if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
        Q_EMIT changed();
}
