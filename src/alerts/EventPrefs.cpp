/*
 * Builds an event's default choices and converts choices to and from their stored JSON object.
 * Writing and reading use the same five key texts: a key renamed on one side alone makes fromJson
 * reject what toJson wrote.
 */
#include "alerts/EventPrefs.h"

#include "alerts/PrefsJson.h"

EventPrefs EventPrefs::defaults(SoundEvent e)
{
    EventPrefs p;
    p.on = SoundEvents::defaultOn(e);
    p.sound = SoundEvents::defaultSound(e);
    p.volume = 1.0;
    p.voice = SoundEvents::defaultVoice(e);
    p.banner = false;
    return p;
}

QJsonObject EventPrefs::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("on"), on);
    o.insert(QStringLiteral("sound"), sound);
    o.insert(QStringLiteral("volume"), volume);
    o.insert(QStringLiteral("voice"), voice);
    o.insert(QStringLiteral("banner"), banner);
    return o;
}

std::optional<EventPrefs> EventPrefs::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto onValue = PrefsJson::toBool(o.value(QStringLiteral("on")));
    const auto soundValue = PrefsJson::toText(o.value(QStringLiteral("sound")));
    const auto volumeValue = PrefsJson::toNumber(o.value(QStringLiteral("volume")));
    const auto voiceValue = PrefsJson::toText(o.value(QStringLiteral("voice")));
    const auto bannerValue = PrefsJson::toBool(o.value(QStringLiteral("banner")));
    // One bad value drops the whole entry: a volume stored as the text "1" gives nothing from
    // toNumber. Extra keys are ignored.
    if (!onValue || !soundValue || !volumeValue || !voiceValue || !bannerValue)
        return std::nullopt;
    EventPrefs p;
    p.on = *onValue;
    p.sound = *soundValue;
    // The range is not checked here: a stored 3.0 comes back as 3.0, and SoundCenter::play caps
    // the multiplied volume.
    p.volume = *volumeValue;
    p.voice = *voiceValue;
    p.banner = *bannerValue;
    return p;
}
