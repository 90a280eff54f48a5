#pragma once

// What tests that run the application as main() builds it (DesktopApp) against the real local
// service share: Claude Code's hook payloads, and a user of their own whose settings say where the
// service is and that banners are on.

#include "ServiceProcess.h"
#include "alerts/SoundPrefs.h"
#include "app/SettingsStore.h"

#include <QJsonObject>
#include <QList>
#include <QSettings>

#include <memory>

// A hook payload as Claude Code sends it for a chat in ~/src/orbit, with `extra` fields added.
inline QJsonObject hookPayload(const QString &sid, const QString &event, const QJsonObject &extra = {})
{
    QJsonObject p{{"session_id", sid},
                  {"transcript_path", "/home/ada/.claude/projects/-home-ada-src-orbit/" + sid + ".jsonl"},
                  {"cwd", "/home/ada/src/orbit"},
                  {"permission_mode", "default"},
                  {"hook_event_name", event}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        p.insert(it.key(), it.value());
    return p;
}

// Points the application about to be made at `service`, with the settings under `settingsDir`
// and no update check leaving this machine; returns those settings, already past the first run,
// with a banner for every alert (banners are off out of the box) and the events `switchedOn` on
// besides those on by default.
inline std::unique_ptr<QSettings> prepareDesktopApp(const ServiceProcess &service, const QString &settingsDir,
                                                    const QList<SoundEvent> &switchedOn = {})
{
    qputenv("HOME", service.home().toLocal8Bit());
    qputenv("VARNEL_SETTINGS_DIR", settingsDir.toLocal8Bit());
    qputenv("VARNEL_BASE", service.base().toUtf8());
    qputenv("VARNEL_UPDATE_FEED", "https://127.0.0.1:1/varnel/latest.json");
    qputenv("VARNEL_UPDATE_HOSTS", "127.0.0.1");
    useSettingsRootFromEnvironment();
    std::unique_ptr<QSettings> settings = openAppSettings();
    settings->setValue(QStringLiteral("firstRunDone"), true);
    SoundPrefs prefs;
    for (SoundEvent e : SoundEvents::allCases()) {
        EventPrefs chosen = prefs.event(e);
        chosen.banner = true;
        if (switchedOn.contains(e))
            chosen.on = true;
        prefs.setEvent(e, chosen);
    }
    settings->setValue(QStringLiteral("soundPrefs"), *prefs.toJson());
    return settings;
}
