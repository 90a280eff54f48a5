/*
 * Forwards the settings windows' sound requests to the sound center or to the banner, file or
 * voice object it holds. No state is cached, so a getter called after a change signal reads the
 * current value.
 */
#include "views/SoundCenterControls.h"

#include "alerts/SoundCenter.h"

SoundCenterControls::SoundCenterControls(SoundCenter &center, QObject *parent)
    : SoundControls(parent)
    , m_center(center)
{
    // Preferences, banner status and custom files share one signal, so a listener has to re-read
    // all three. Voices have their own signal, which lets a voice list be rebuilt without touching
    // the rest.
    connect(&center, &SoundCenter::prefsChanged, this, &SoundControls::changed);
    connect(&center.banners(), &AlertBanners::statusChanged, this, &SoundControls::changed);
    connect(&center.files(), &SoundFiles::customFilesChanged, this, &SoundControls::changed);
    connect(&center.voices(), &Voices::changed, this, &SoundControls::voicesChanged);
}

SoundPrefs SoundCenterControls::prefs() const { return m_center.prefs(); }
void SoundCenterControls::setPrefs(const SoundPrefs &prefs) { m_center.setPrefs(prefs); }
QString SoundCenterControls::bannerStatus() const { return m_center.banners().status(); }
QStringList SoundCenterControls::customFiles() const { return m_center.files().customFiles(); }
std::optional<QString> SoundCenterControls::snoozeText() const { return m_center.snoozeText(); }
void SoundCenterControls::refreshBannerStatus() { m_center.banners().refreshStatus(); }
void SoundCenterControls::requestBanners() { m_center.banners().request(); }
void SoundCenterControls::reloadCustomFiles() { m_center.files().reload(); }
void SoundCenterControls::snooze(int minutes) { m_center.snooze(minutes); }
void SoundCenterControls::snoozeUntilMorning() { m_center.snoozeUntilMorning(); }
void SoundCenterControls::unsnooze() { m_center.unsnooze(); }
void SoundCenterControls::preview(SoundEvent e) { m_center.preview(e); }

void SoundCenterControls::playSound(const QString &id, const QString &fallback, double volume)
{
    m_center.playSound(id, fallback, volume);
}

// The returned optional is passed on untouched. Import goes straight to the file store, while
// removal goes through the center itself.
std::optional<QString> SoundCenterControls::importSound(const QString &path) { return m_center.files().importFile(path); }
void SoundCenterControls::removeSound(const QString &name) { m_center.removeSound(name); }

QList<VoiceChoice> SoundCenterControls::voices() const
{
    // The list is a copy in the settings windows' own type, so callers must ask again after
    // voicesChanged.
    QList<VoiceChoice> choices;
    for (const SpeechVoice &voice : m_center.voices().list())
        choices.append({voice.id, voice.name, voice.language});
    return choices;
}

QStringList SoundCenterControls::systemSounds() const { return m_center.files().systemSounds(); }
