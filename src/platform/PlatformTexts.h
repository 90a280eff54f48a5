#pragma once

#include <QString>

// Texts that name places or tools of one platform. Each keeps the original wording beside the
// one written for the other platform, in the same voice, so a translator or a reviewer sees both
// at once. Code asks for a text by its id and gets the wording of the platform it runs on.
enum class PlatformTextId {
    LoginQuestionInfo,
    LoginAddButton,
    LoginFailedHint,
    UpdateInstallSteps,
};

struct PlatformText {
    PlatformTextId id;
    const char *mac;  // the original wording
    const char *xdg;  // Linux and other freedesktop systems
};

inline constexpr PlatformText kPlatformTexts[] = {
    {PlatformTextId::LoginQuestionInfo,
     "Così la barra delle chat è pronta dopo ogni riavvio del Mac.\n\nVarnel non richiede altri permessi di "
     "sistema: legge solo file del tuo utente e parla con un servizio locale su 127.0.0.1. Se macOS lo chiede, "
     "conferma l'elemento in Impostazioni di Sistema > Generali > Elementi login.",
     "Così la barra delle chat è pronta dopo ogni riavvio del computer.\n\nVarnel non richiede altri permessi di "
     "sistema: legge solo file del tuo utente e parla con un servizio locale su 127.0.0.1. Varnel si aggiunge "
     "alle applicazioni d'avvio automatico del desktop (~/.config/autostart); puoi toglierla da lì quando vuoi."},
    {PlatformTextId::LoginAddButton, //
     "Aggiungi agli elementi login",  //
     "Aggiungi all'avvio automatico"},
    {PlatformTextId::LoginFailedHint,
     "\n\nPuoi farlo a mano da Impostazioni di Sistema > Generali > Elementi login.",
     "\n\nPuoi farlo a mano dalle applicazioni d'avvio automatico del desktop (~/.config/autostart)."},
    {PlatformTextId::UpdateInstallSteps,
     "\n\nScarica il nuovo DMG, aprilo e trascina Varnel in Applicazioni, sopra la versione attuale.",
     "\n\nScarica il nuovo pacchetto e installalo sopra la versione attuale con il gestore di pacchetti "
     "del sistema (per esempio: sudo apt install ./varnel_….deb)."},
};

inline QString platformText(PlatformTextId id)
{
    for (const PlatformText &t : kPlatformTexts) {
        if (t.id == id) {
#ifdef Q_OS_MACOS
            return QString::fromUtf8(t.mac);
#else
            return QString::fromUtf8(t.xdg);
#endif
        }
    }
    return {};
}
