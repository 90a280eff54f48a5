/*
 * Words the checker's alerts in Italian as plain values and shows nothing itself. UpdateChecker
 * hands each one to UpdateAlerts::run(), which answers with a button index, so the order of the
 * buttons carries meaning: in the new-version alert index 0 has to stay the download button.
 */
#include "updates/UpdateAlerts.h"

#include "platform/PlatformTexts.h"

UpdateAlert newVersionAlert(const UpdateInfo &info, const QString &current)
{
    QString text = QStringLiteral("Stai usando la ") + current + QStringLiteral(".");
    // Without notes the heading is left out too.
    if (!info.notes.isEmpty()) {
        QStringList bullets;
        for (const QString &note : info.notes)
            bullets.append(QStringLiteral("• ") + note);
        text += QStringLiteral("\n\nNovità:\n") + bullets.join(QLatin1Char('\n'));
    }
    // Nothing is inserted before the install steps, so any break there has to come from the
    // platform text.
    text += platformText(PlatformTexts::updateInstallSteps) + QStringLiteral(" Le tue impostazioni restano come sono.");
    return UpdateAlert{UpdateAlert::Kind::NewVersion, QStringLiteral("Disponibile Varnel ") + info.version,
                       text, {QStringLiteral("Scarica"), QStringLiteral("Più tardi")}};
}

UpdateAlert checkResultAlert(bool failed, const QString &current)
{
    // finish() also passes true when the server answered but the manifest was refused.
    if (failed) {
        return UpdateAlert{UpdateAlert::Kind::Failed, QStringLiteral("Controllo non riuscito"),
                           QStringLiteral("Non riesco a raggiungere il sito degli aggiornamenti. "
                                          "Verifica la connessione e riprova."),
                           {QStringLiteral("OK")}};
    }
    return UpdateAlert{UpdateAlert::Kind::UpToDate, QStringLiteral("Varnel è aggiornato"),
                       QStringLiteral("Stai usando la versione ") + current
                           + QStringLiteral(", l'ultima disponibile."),
                       {QStringLiteral("OK")}};
}
