// Screenshots of both settings windows in both looks with two palettes, for a person to look at
// (saved under build/artifacts/). The test itself only checks that the backdrop follows the look
// and the palette, so a picture that came out all one colour fails here first.
#include "FakeSoundControls.h"

#include "appearance/Palette.h"
#include "platform/fake/FakeUrlOpener.h"
#include "Screenshots.h"
#include "updates/UpdateAlerts.h"
#include "updates/UpdateChecker.h"
#include "views/Color.h"
#include "views/SettingsView.h"
#include "views/SoundSettingsView.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {
class NoAlerts : public UpdateAlerts {
public:
    int run(const UpdateAlert &) override { return 1; }
};
} // namespace

class ScreenshotsTest : public QObject {
    Q_OBJECT
private slots:
    void windows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("palette");
        for (const bool dark : {false, true})
            for (const QString &palette : {QStringLiteral("petrolio"), QStringLiteral("tramonto")})
                QTest::newRow(qPrintable(palette + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"))))
                    << dark << palette;
    }
    void windows()
    {
        QFETCH(bool, dark);
        QFETCH(QString, palette);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("palette"), palette);
        settings.setValue(QStringLiteral("theme"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        FakeSoundControls sound(settings);
        sound.files = {QStringLiteral("Campana.wav")};
        SoundPrefs prefs;
        prefs.quietOn = true;
        prefs.projectMode = QStringLiteral("except");
        prefs.projects = {QStringLiteral("webapp")};
        EventPrefs confirm = prefs.event(SoundEvent::Confirm);
        confirm.sound = QStringLiteral("voice");
        confirm.banner = true;
        prefs.setEvent(SoundEvent::Confirm, confirm);
        sound.setPrefs(prefs);
        sound.banner = QStringLiteral("denied");

        const QString folder = qEnvironmentVariable("VARNEL_ARTIFACTS_DIR", QDir::tempPath());
        QDir().mkpath(folder);
        const QString tag = palette + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));

        NoAlerts alerts;
        FakeUrlOpener opener;
        UpdateChecker::Options options;
        options.current = QStringLiteral("1.2.0");
        UpdateChecker checker(settings, alerts, opener, options);
        checker.finish(true, UpdateInfo{QStringLiteral("1.3.0"), QUrl(QStringLiteral("https://varnel.app/v.dmg")),
                                        {QStringLiteral("Finestra Suoni più chiara")}},
                       false);

        SettingsViewDeps deps;
        deps.updates = &checker;
        deps.settings = &settings;
        deps.sound = &sound;
        deps.actions.dark = [dark] { return dark; };
        SettingsView general(std::move(deps));
        general.show();
        QVERIFY(QTest::qWaitForWindowExposed(&general, 30000));
        QTest::qWait(50);
        // Every picture is checked before it is left for people: none may be blank.
        auto keep = [&](const QImage &image, const QString &name) {
            const QString blank = blankness(image);
            QVERIFY2(blank.isEmpty(), qPrintable(name + QStringLiteral(": ") + blank));
            QVERIFY(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
        };
        const QImage top = general.grab().toImage();
        keep(top, QStringLiteral("settings-") + tag);
        // The lower half of the form as well.
        auto *scroll = general.findChild<QAbstractScrollArea *>(QStringLiteral("settingsScroll"));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QTest::qWait(20);
        keep(general.grab().toImage(), QStringLiteral("settings-") + tag + QStringLiteral("-bottom"));

        const PaletteDef &p = paletteDef(palette);
        // In the margin at the bottom, out of reach of both glows, the backdrop is the bare wall.
        const QColor wall = toQColor(p.wall(dark));
        const QColor seen = top.pixelColor(8, top.height() - 3);
        QVERIFY2(std::abs(seen.red() - wall.red()) + std::abs(seen.green() - wall.green())
                         + std::abs(seen.blue() - wall.blue()) < 24,
                 qPrintable(seen.name() + QStringLiteral(" vs ") + wall.name()));

        SoundSettingsDeps soundDeps;
        soundDeps.center = &sound;
        soundDeps.settings = &settings;
        soundDeps.dark = [dark] { return dark; };
        soundDeps.openNotificationSettings = [] {};
        SoundSettingsView sounds(std::move(soundDeps));
        sounds.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sounds, 30000));
        QTest::qWait(50);
        keep(sounds.grab().toImage(), QStringLiteral("sounds-") + tag);
        auto *soundScroll = sounds.findChild<QAbstractScrollArea *>(QStringLiteral("soundsScroll"));
        soundScroll->verticalScrollBar()->setValue(soundScroll->verticalScrollBar()->maximum() / 2);
        QTest::qWait(20);
        keep(sounds.grab().toImage(), QStringLiteral("sounds-") + tag + QStringLiteral("-middle"));
        soundScroll->verticalScrollBar()->setValue(soundScroll->verticalScrollBar()->maximum());
        QTest::qWait(20);
        keep(sounds.grab().toImage(), QStringLiteral("sounds-") + tag + QStringLiteral("-bottom"));
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "tst_screenshots.moc"
