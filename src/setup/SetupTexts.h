#pragma once

#include "platform/PlatformText.h"

// The few setup texts that name one platform's tools or parts: the Linux wording says the same
// thing for a desktop with systemd and a package manager.
namespace SetupTexts {

// The runner's answer when no usable Python 3 is found.
inline constexpr PlatformText noPython{
    "Non trovo Python 3. Installa gli strumenti da riga di comando di Apple (xcode-select --install) e riprova.",
    "Non trovo Python 3 (serve la versione 3.9 o successiva). Installalo con il gestore di pacchetti "
    "del sistema (per esempio: sudo apt install python3) e riprova."};

// The runner's message after a successful removal.
inline constexpr PlatformText removed{
    "Rimosso: servizio, hook e LaunchAgent. Le tue impostazioni di Claude sono come prima.",
    "Rimosso: servizio, hook e unità systemd. Le tue impostazioni di Claude sono come prima."};

// The button of the "Serve Python 3" alert that starts the system's installer.
inline constexpr PlatformText installToolsButton{
    "Installa gli strumenti di Apple",
    "Installa Python 3"};

// The closing paragraph of the install and update confirmation.
inline constexpr PlatformText confirmClosing{
    "\n\nPrima di toccare ~/.claude/settings.json ne faccio una copia di sicurezza. Nessun dato "
    "lascia il Mac. Puoi rimuovere tutto da Impostazioni > Servizio.",
    "\n\nPrima di toccare ~/.claude/settings.json ne faccio una copia di sicurezza. Nessun dato "
    "lascia il computer. Puoi rimuovere tutto da Impostazioni > Servizio."};

// For the settings window's service section: the button shown while Python is missing.
inline constexpr PlatformText settingsToolsButton{
    "Installa gli strumenti da riga di comando di Apple (Python)",
    "Installa Python 3 (serve all'installer)"};

// For the settings window's service section: the note shown while jq is missing.
inline constexpr PlatformText jqMissing{
    "jq non è installato: gli hook non registrano lo stato preciso. Per installarlo: brew install jq.",
    "jq non è installato: gli hook non registrano lo stato preciso. Per installarlo: sudo apt install jq."};

// After an installation whose service does not answer.
inline constexpr PlatformText startService{
    "Avvialo con «launchctl kickstart -k gui/$(id -u)/com.varnel.service» o a mano con "
    "«~/.claude/tavrin/bin/varnel-service serve».",
    "Avvialo con «systemctl --user start varnel-service» o, senza una sessione systemd utente, a mano con "
    "«~/.claude/tavrin/bin/varnel-service serve»."};

} // namespace SetupTexts
