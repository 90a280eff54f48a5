#pragma once

#include <QString>

// The settings windows' texts that name one platform's places or tools. The macOS wording came
// first; the other says the same thing, in the same voice, for a Linux desktop. They stay side by
// side so that a change to one is made to the other.
struct SettingsText {
    const char *macos;
    const char *other;
};

namespace SettingsTexts {

// "Avvio": the note and the button shown while the login item waits for the user's approval.
inline constexpr SettingsText loginApprovalNote{
    "Serve la tua conferma in Impostazioni di Sistema.",
    "Serve la tua conferma nelle impostazioni del sistema."};
inline constexpr SettingsText loginApprovalButton{
    "Apri Elementi login",
    "Apri le applicazioni d'avvio"};

// "iPhone": the note under the publishing toggle, with and without the cloud entitlement.
inline constexpr SettingsText icloudOn{
    "Il widget iPhone si aggiorna con i dati di questo Mac.",
    "Il widget iPhone si aggiorna con i dati di questo computer."};
inline constexpr SettingsText icloudOff{
    "Non attivo: questa copia dell'app non è firmata con iCloud. Vedi il README, sezione «Widget iPhone».",
    "Non attivo: su questo sistema iCloud non è disponibile. Vedi il README, sezione «Widget iPhone»."};

// "Suoni": the group of the desktop's own sounds in every sound picker.
inline constexpr SettingsText systemSoundsGroup{"macOS", "Sistema"};
// Each event's banner checkbox, and the notice shown when banners are refused.
inline constexpr SettingsText bannerCheckbox{"Banner di macOS", "Banner del desktop"};
inline constexpr SettingsText bannersDenied{
    "macOS non permette i banner a Varnel.",
    "Il desktop non permette i banner a Varnel."};

} // namespace SettingsTexts

// The wording for the platform this copy was built for.
inline QString settingsText(const SettingsText &text)
{
#ifdef Q_OS_MACOS
    return QString::fromUtf8(text.macos);
#else
    return QString::fromUtf8(text.other);
#endif
}
