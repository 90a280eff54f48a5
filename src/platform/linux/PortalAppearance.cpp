/*
 * Asks the desktop portal for the colour scheme on each call, and judges the palette when no
 * usable number comes back; the panel's shade is left to PanelShade.
 */
#include "platform/linux/PortalAppearance.h"

#include "platform/linux/PanelShade.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

namespace {

// Read answers a variant that itself holds the value (one level deeper on older portals).
QVariant unwrap(QVariant v)
{
    // Peels one layer per turn until a plain value is left: a variant holding a variant holding 1
    // gives 1.
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

} // namespace

bool PortalAppearance::prefersDark() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Blocks the calling thread, for at most 500 ms if the portal hangs.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 500);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const QVariant value = unwrap(reply.arguments().first());
        bool ok = false;
        const uint scheme = value.toUInt(&ok);
        // 0 (no preference) and 2 (prefer light) both answer false here, without a look at the
        // palette.
        if (ok)
            return scheme == 1;
    }
    // Under a plain QCoreApplication there is no palette to read.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    return false;
}

std::optional<bool> PortalAppearance::statusPanelDark() const
{
    return PanelShade::panelDark(QProcessEnvironment::systemEnvironment());
}
