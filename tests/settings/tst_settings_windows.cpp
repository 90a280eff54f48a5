// The settings windows wired into the real application delegate: made once, hidden on close,
// brought back to the front, and following the theme and palette while open.
#include "TestHttpServer.h"

#include "alerts/SoundCenter.h"
#include "app/AppDelegate.h"
#include "app/SettingsWindows.h"
#include "appearance/Palette.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeServiceControl.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"
#include "setup/Setup.h"
#include "views/Color.h"
#include "views/PaletteCard.h"
#include "views/SettingsForm.h"
#include "views/SettingsView.h"
#include "views/SoundSettingsView.h"

#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

class SettingsWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The delegate's model and page talk to a service that is not there; keep them off the
        // real port.
        m_service = new TestHttpServer(this);
        m_service->respondWith(R"({"sessions":[],"limits":{"windows":[]},"now":0})");
        qputenv("VARNEL_BASE", m_service->base().toUtf8());
    }

    void createdOnceHiddenOnCloseFollowingTheLook()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        FakeSystemAppearance appearance;
        FakeAppearanceNotifier appearanceChanges;
        FakeLoginItem login;
        FakeUrlOpener opener;
        FakeServiceControl service;
        Setup setup;
        setup.setResourcesDir(dir.filePath(QStringLiteral("nothing")));
        SoundCenterEnvironment environment;
        environment.settings = &settings;
        environment.customDir = dir.filePath(QStringLiteral("Sounds"));
        SoundCenter sound(SoundPlatform{}, environment);
        AppDelegate delegate(settings, PlatformServices{appearance, appearanceChanges, login, opener});
        wireSettingsWindows(delegate, SettingsWindowsWiring{settings, appearance, appearanceChanges, login, service,
                                                            setup, sound, {}, false, {}});

        delegate.showSettings();
        QWidget *general = delegate.settingsWindow();
        QVERIFY(qobject_cast<SettingsView *>(general));
        QVERIFY(QTest::qWaitForWindowExposed(general, 30000));
        QCOMPARE(general->windowTitle(), QStringLiteral("Impostazioni"));
        general->close();
        QVERIFY(!general->isVisible());
        delegate.showSettings();
        QCOMPARE(delegate.settingsWindow(), general);
        QVERIFY(general->isVisible());

        // "Configura i suoni…" opens the sounds window through the delegate.
        QTest::mouseClick(general->findChild<QPushButton *>(QStringLiteral("configureSounds")), Qt::LeftButton);
        QWidget *sounds = delegate.soundsWindow();
        QVERIFY(qobject_cast<SoundSettingsView *>(sounds));
        QVERIFY(QTest::qWaitForWindowExposed(sounds, 30000));
        // Both share the live preferences: the master switch in one shows in the other.
        QTest::mouseClick(general->findChild<QCheckBox *>(QStringLiteral("soundsEnabled")), Qt::LeftButton);
        QVERIFY(!sound.prefs().enabled);
        QVERIFY(!sounds->findChild<QCheckBox *>(QStringLiteral("enabled"))->isChecked());

        // A palette chosen in one window retints both at once.
        QTest::mouseClick(general->findChild<PaletteCard *>(QStringLiteral("palette_ambra")), Qt::LeftButton, {},
                          QPoint(10, 10));
        QCOMPARE(settings.value(QStringLiteral("palette")).toString(), QStringLiteral("ambra"));
        const bool dark = static_cast<SoundSettingsView *>(sounds)->dark();
        QCOMPARE(sounds->palette().color(QPalette::Highlight),
                 toQColor(paletteDef(QStringLiteral("ambra")).accent(dark)));

        // The theme: dark chosen here, the shell applies it, both windows draw dark.
        QTest::mouseClick(general->findChild<SettingsSegments *>(QStringLiteral("theme"))->segment(QStringLiteral("dark")),
                          Qt::LeftButton);
        QVERIFY(static_cast<SettingsView *>(general)->dark());
        QVERIFY(static_cast<SoundSettingsView *>(sounds)->dark());
        QCOMPARE(sounds->palette().color(QPalette::Highlight), toQColor(paletteDef(QStringLiteral("ambra")).accent(true)));

        // The sounds window too is kept when closed.
        sounds->close();
        delegate.showSounds();
        QCOMPARE(delegate.soundsWindow(), sounds);
        QVERIFY(sounds->isVisible());

        // The login toggle reaches the login item.
        QTest::mouseClick(general->findChild<QCheckBox *>(QStringLiteral("loginItem")), Qt::LeftButton);
        QVERIFY(login.isEnabled);
        QTest::mouseClick(general->findChild<QPushButton *>(QStringLiteral("serviceRestart")), Qt::LeftButton);
        QCOMPARE(service.restarts, 1);
    }

private:
    TestHttpServer *m_service = nullptr;
};

QTEST_MAIN(SettingsWindowsTest)
#include "tst_settings_windows.moc"
