#pragma once

#include "views/SettingsHost.h"

class SoundCenter;

// The application's sound center as the settings windows use it. Owns nothing; the sound
// center must outlive it (parent it to the sound center, or to something that goes first).
class SoundCenterControls : public SoundControls {
    Q_OBJECT
public:
    explicit SoundCenterControls(SoundCenter &center, QObject *parent = nullptr);

    SoundPrefs prefs() const override;
    void setPrefs(const SoundPrefs &prefs) override;
    QString bannerStatus() const override;
    QStringList customFiles() const override;
    std::optional<QString> snoozeText() const override;
    void refreshBannerStatus() override;
    void requestBanners() override;
    void reloadCustomFiles() override;
    void snooze(int minutes) override;
    void snoozeUntilMorning() override;
    void unsnooze() override;
    void preview(SoundEvent e) override;
    void playSound(const QString &id, const QString &fallback, double volume) override;
    std::optional<QString> importSound(const QString &path) override;
    void removeSound(const QString &name) override;
    QList<VoiceChoice> voices() const override;
    QStringList systemSounds() const override;

private:
    SoundCenter &m_center;
};
