#pragma once

#include "platform/PlatformText.h"

// The shell's texts that name one platform's places or tools.
namespace PlatformTexts {

// The first-run question whether Varnel opens at login: its explanation, its button, and the hint
// shown when adding the login item failed.
inline constexpr PlatformText loginQuestionInfo{
    "Così la barra delle chat è pronta dopo ogni riavvio del Mac.\n\nVarnel non richiede altri permessi di "
    "sistema: legge solo file del tuo utente e parla con un servizio locale su 127.0.0.1. Se macOS lo chiede, "
    "conferma l'elemento in Impostazioni di Sistema > Generali > Elementi login.",
    "Così la barra delle chat è pronta dopo ogni riavvio del computer.\n\nVarnel non richiede altri permessi di "
    "sistema: legge solo file del tuo utente e parla con un servizio locale su 127.0.0.1. Varnel si aggiunge "
    "alle applicazioni d'avvio automatico del desktop (~/.config/autostart); puoi toglierla da lì quando vuoi."};
inline constexpr PlatformText loginAddButton{
    "Aggiungi agli elementi login",
    "Aggiungi all'avvio automatico"};
inline constexpr PlatformText loginFailedHint{
    "\n\nPuoi farlo a mano da Impostazioni di Sistema > Generali > Elementi login.",
    "\n\nPuoi farlo a mano dalle applicazioni d'avvio automatico del desktop (~/.config/autostart)."};

// The update alert's steps to install a new version.
inline constexpr PlatformText updateInstallSteps{
    "\n\nScarica il nuovo DMG, aprilo e trascina Varnel in Applicazioni, sopra la versione attuale.",
    "\n\nScarica il nuovo pacchetto e installalo sopra la versione attuale con il gestore di pacchetti "
    "del sistema (per esempio: sudo apt install ./varnel_….deb)."};

} // namespace PlatformTexts
