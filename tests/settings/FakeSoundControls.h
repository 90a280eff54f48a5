#pragma once

#include "views/SettingsHost.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

// A stand-in for the sound center with its outward behaviour: the preferences live in memory and
// are stored under "soundPrefs" like the real one stores them; every operation the windows call
// is recorded. Files import when they begin like a WAV file.
class FakeSoundControls : public SoundControls {
public:
    explicit FakeSoundControls(QSettings &settings)
        : m_settings(settings)
    {
    }

    SoundPrefs prefs() const override { return m_prefs; }
    void setPrefs(const SoundPrefs &prefs) override
    {
        ++assignments;
        if (prefs == m_prefs)
            return;
        m_prefs = prefs;
        if (const auto json = m_prefs.toJson())
            m_settings.setValue(QStringLiteral("soundPrefs"), *json);
        emit changed();
    }
    QString bannerStatus() const override { return banner; }
    QStringList customFiles() const override { return files; }
    std::optional<QString> snoozeText() const override
    {
        const double now = QDateTime::currentSecsSinceEpoch();
        if (!m_prefs.snoozed(now))
            return std::nullopt;
        return QStringLiteral("Silenziati fino alle ")
            + QDateTime::fromSecsSinceEpoch(qint64(m_prefs.snoozeUntil)).toString(QStringLiteral("HH:mm"));
    }
    void refreshBannerStatus() override { ++bannerRefreshes; }
    void requestBanners() override
    {
        ++bannerRequests;
        banner = answerToRequest;
        emit changed();
    }
    void reloadCustomFiles() override { ++reloads; }
    void snooze(int minutes) override
    {
        snoozes.append(minutes);
        SoundPrefs p = m_prefs;
        p.snoozeUntil = double(QDateTime::currentSecsSinceEpoch()) + minutes * 60;
        setPrefs(p);
    }
    void snoozeUntilMorning() override
    {
        snoozes.append(-1);
        SoundPrefs p = m_prefs;
        p.snoozeUntil = double(QDateTime::currentSecsSinceEpoch()) + 3600;
        setPrefs(p);
    }
    void unsnooze() override
    {
        SoundPrefs p = m_prefs;
        p.snoozeUntil = 0;
        setPrefs(p);
    }
    void preview(SoundEvent e) override { previews.append(e); }
    void playSound(const QString &id, const QString &fallback, double volume) override
    {
        played.append(id + QLatin1Char('|') + fallback + QLatin1Char('|') + QString::number(volume));
    }
    std::optional<QString> importSound(const QString &path) override
    {
        imported.append(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.read(4) != "RIFF")
            return std::nullopt;
        const QString name = QFileInfo(path).fileName();
        files.append(name);
        files.sort();
        emit changed();
        return QStringLiteral("file:") + name;
    }
    void removeSound(const QString &name) override
    {
        removed.append(name);
        files.removeAll(name);
        emit changed();
    }
    QList<VoiceChoice> voices() const override { return voiceList; }
    QStringList systemSounds() const override { return system; }

    void setBannerStatus(const QString &status)
    {
        banner = status;
        emit changed();
    }

    QString banner = QStringLiteral("unknown");
    QString answerToRequest = QStringLiteral("allowed");
    QStringList files;
    QStringList system{QStringLiteral("bell"), QStringLiteral("complete"), QStringLiteral("message")};
    QList<VoiceChoice> voiceList{{QStringLiteral("it1"), QStringLiteral("Paola"), QStringLiteral("it-IT")},
                                 {QStringLiteral("en1"), QStringLiteral("Alex"), QStringLiteral("en-US")}};
    int assignments = 0;
    int bannerRefreshes = 0;
    int bannerRequests = 0;
    int reloads = 0;
    QList<int> snoozes;
    QList<SoundEvent> previews;
    QStringList played;
    QStringList imported;
    QStringList removed;

private:
    QSettings &m_settings;
    SoundPrefs m_prefs;
};
