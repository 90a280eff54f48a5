#pragma once

#include "platform/PlatformText.h"

// The settings windows' texts that name one platform's places or tools.
namespace SettingsTexts {

// "Avvio": the note and the button shown while the login item waits for the user's approval.
inline constexpr PlatformText loginApprovalNote{
    "Serve la tua conferma in Impostazioni di Sistema.",
    "Serve la tua conferma nelle impostazioni del sistema."};
inline constexpr PlatformText loginApprovalButton{
    "Apri Elementi login",
    "Apri le applicazioni d'avvio"};

// "iPhone": the note under the publishing toggle, with and without the cloud entitlement.
inline constexpr PlatformText icloudOn{
    "Il widget iPhone si aggiorna con i dati di questo Mac.",
    "Il widget iPhone si aggiorna con i dati di questo computer."};
inline constexpr PlatformText icloudOff{
    "Non attivo: questa copia dell'app non è firmata con iCloud. Vedi il README, sezione «Widget iPhone».",
    "Non attivo: su questo sistema iCloud non è disponibile. Vedi il README, sezione «Widget iPhone»."};

// "Suoni": the group of the desktop's own sounds in every sound picker.
inline constexpr PlatformText systemSoundsGroup{"macOS", "Sistema"};
// Each event's banner checkbox, and the notice shown when banners are refused.
inline constexpr PlatformText bannerCheckbox{"Banner di macOS", "Banner del desktop"};
inline constexpr PlatformText bannersDenied{
    "macOS non permette i banner a Varnel.",
    "Il desktop non permette i banner a Varnel."};

} // namespace SettingsTexts
