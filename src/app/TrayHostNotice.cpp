/*
 * Decides whether to hand out the one-time note about missing status icons, and supplies its
 * Italian text.
 */
#include "app/TrayHostNotice.h"

#include "config/SettingsKeys.h"

#include <QSettings>
#include <QStringList>

namespace TrayHostNotice {

std::optional<QString> take(QSettings &settings, const QString &currentDesktop, bool trayAvailable)
{
    // The desktop value is a colon-separated list, so "ubuntu:GNOME" matches through its second
    // entry; entries are compared whole, ignoring case.
    if (trayAvailable || !currentDesktop.split(QLatin1Char(':')).contains(QLatin1String("GNOME"), Qt::CaseInsensitive)
        || settings.value(SettingsKeys::trayHostNoticeShown).toBool())
        return std::nullopt;
    // Recorded before the text is returned, so a caller that drops the result will not get it
    // again.
    settings.setValue(SettingsKeys::trayHostNoticeShown, true);
    return QStringLiteral(
        "GNOME non mostra le icone di stato dei programmi, e quella di Varnel non compare nella barra in alto.\n\n"
        "Varnel resta raggiungibile: avvialo di nuovo dal menu delle applicazioni e si apre la finestra "
        "principale; la barra compatta resta sullo schermo.\n\n"
        "Per avere l'icona con i contatori delle chat, attiva l'estensione AppIndicator di GNOME Shell "
        "(pacchetto gnome-shell-extension-appindicator) e accedi di nuovo.");
}

} // namespace TrayHostNotice
