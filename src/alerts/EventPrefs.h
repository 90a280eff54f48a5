#pragma once

#include "alerts/SoundEvent.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The user's choices for one alert event.
struct EventPrefs {
    bool on = false;      // may sound
    QString sound;        // "tone:…", "system:…", "file:…" or "voice"
    double volume = 1.0;  // 0…1, multiplied by the general volume
    QString voice;        // phrase for "voice"; empty means the event's default phrase
    bool banner = false;  // shows a system banner

    // What an event does while the preferences hold no entry for it.
    static EventPrefs defaults(SoundEvent e);

    // Stored form: an object with exactly "on", "sound", "volume", "voice" and "banner".
    QJsonObject toJson() const;
    // All five keys must be there with their own types; anything else rejects the entry.
    static std::optional<EventPrefs> fromJson(const QJsonValue &value);

    friend bool operator==(const EventPrefs &a, const EventPrefs &b)
    {
        return a.on == b.on && a.sound == b.sound && a.volume == b.volume && a.voice == b.voice
            && a.banner == b.banner;
    }
    friend bool operator!=(const EventPrefs &a, const EventPrefs &b) { return !(a == b); }
};
