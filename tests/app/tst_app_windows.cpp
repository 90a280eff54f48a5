// The application's windows together, as the shell wires them: what hiding the application
// takes away and brings back, which window an alert or a setup dialog belongs to, the titles the
// window manager is given, and Qt's own texts in the interface's language.
#include "DesktopSession.h"
#include "FakeInstaller.h"
#include "TestHttpServer.h"

#include "alerts/SoundCenter.h"
#include "app/AppDelegate.h"
#include "app/DesktopApp.h"
#include "app/MainWindow.h"
#include "app/QtTranslations.h"
#include "app/SettingsWindows.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeServiceControl.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"
#include "setup/Setup.h"
#include "updates/UpdateAlerts.h"
#include "views/MessageBoxUpdateAlerts.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class AppWindowsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_service = new TestHttpServer(this);
        m_service->respondWith(R"({"sessions":[],"limits":{"windows":[]}})");
        qputenv("VARNEL_BASE", m_service->base().toUtf8());
        // As main() names it: window titles are the windows' own.
        DesktopApp::nameApplication();
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        m_settings->setValue(QStringLiteral("firstRunDone"), true);
        m_installer = std::make_unique<FakeInstaller>();
        m_installer->answerJson(QStringLiteral("status"), QJsonObject{{"ok", true}, {"installed", false}});
        m_installer->answerJson(QStringLiteral("install --dry-run"),
                                QJsonObject{{"ok", true}, {"changes", QJsonArray{"Copio il servizio"}}});
        m_setup = std::make_unique<Setup>();
        m_setup->setResourcesDir(m_installer->resourcesDir());
        m_setup->setHome(m_dir->path());
        m_setup->setPythonCandidates(QStringList{realPython()});
        SoundCenterEnvironment environment;
        environment.settings = m_settings.get();
        environment.customDir = m_dir->filePath(QStringLiteral("Sounds"));
        m_sound = std::make_unique<SoundCenter>(SoundPlatform{}, environment);
        m_delegate = std::make_unique<AppDelegate>(
            *m_settings, PlatformServices{m_appearance, m_appearanceChanges, m_login, m_opener});
        wireSettingsWindows(*m_delegate, SettingsWindowsWiring{*m_settings, m_appearance, m_appearanceChanges, m_login,
                                                               m_serviceControl, *m_setup, *m_sound, {}, false, {}});
        // The launch-time setup offer is not what these cases look at.
        m_delegate->setFirstRunDelay(24 * 3600 * 1000);
        m_delegate->applicationDidFinishLaunching();
        QVERIFY(QTest::qWaitForWindowActive(m_delegate->mainWindow(), 30000));
    }

    void cleanup()
    {
        m_delegate.reset();
        m_sound.reset();
        m_setup.reset();
    }

    void reopeningBringsBackWhatHidingTookAway()
    {
        AppDelegate &d = *m_delegate;
        d.showSettings();
        d.showSounds();
        QWidget *general = d.settingsWindow();
        QWidget *sounds = d.soundsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(sounds, 30000));

        d.hideApplication();
        QVERIFY(!d.mainWindow()->isVisible() && !general->isVisible() && !sounds->isVisible());
        // The tray icon clicked: everything that was on screen comes back, the main window on top.
        d.applicationShouldHandleReopen();
        QVERIFY(d.mainWindow()->isVisible());
        QVERIFY(general->isVisible());
        QVERIFY(sounds->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(d.mainWindow()));

        // A window closed before hiding stays closed; asking for one window brings the others
        // that were hidden too.
        QVERIFY(d.mainWindow()->close());
        d.hideApplication();
        d.showSounds();
        QVERIFY(sounds->isVisible());
        QVERIFY(general->isVisible());
        QVERIFY(!d.mainWindow()->isVisible());
        // Nothing is remembered twice: hidden and shown again, then closed, a window stays closed.
        general->close();
        d.hideApplication();
        d.applicationShouldHandleReopen();
        QVERIFY(!general->isVisible());
        QVERIFY(sounds->isVisible());
    }

    void updateAlertBelongsToTheWindowInUse()
    {
        AppDelegate &d = *m_delegate;
        // The settings window, in front of the main window, is where the user asked for the check.
        d.showSettings();
        QWidget *general = d.settingsWindow();
        QVERIFY(QTest::qWaitForWindowActive(general, 30000));

        // As the application wires its update alerts.
        MessageBoxUpdateAlerts alerts(d.mainWindow(), [&d] { return d.bringForward(); });
        QWidget *owner = nullptr;
        bool mainCameForward = false;
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            poll.stop();
            owner = box->parentWidget();
            mainCameForward = d.mainWindow()->isActiveWindow();
            box->buttons().first()->click();
        });
        poll.start();
        alerts.run(checkResultAlert(false, QStringLiteral("1.0.0")));
        QCOMPARE(owner, general);
        QVERIFY2(!mainCameForward, "the main window was brought over the settings window");

        // With none of Varnel's windows in use (the check came from the tray), the main window
        // comes and the alert is its own.
        d.hideApplication();
        poll.start();
        alerts.run(checkResultAlert(false, QStringLiteral("1.0.0")));
        QCOMPARE(owner, static_cast<QWidget *>(d.mainWindow()));
        QVERIFY(d.mainWindow()->isVisible());
    }

    void setupDialogsFromSettingsGoOnTheMainWindow()
    {
        AppDelegate &d = *m_delegate;
        d.showSettings();
        QWidget *general = d.settingsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(general, 30000));
        auto *install = general->findChild<QPushButton *>(QStringLiteral("serviceInstall"));
        QVERIFY(install);
        QTRY_VERIFY_WITH_TIMEOUT(install->isVisibleTo(general), 30000);
        QTest::mouseClick(install, Qt::LeftButton);
        QMessageBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = d.mainWindow()->findChild<QMessageBox *>()) && box->isVisible(), 30000);
        QCOMPARE(box->text(), QStringLiteral("Installare il servizio di Varnel?"));
        QVERIFY(!general->findChild<QMessageBox *>());
        // Said without counting the hooks: the installer adds as many as Claude Code needs.
        QVERIFY(box->informativeText().startsWith(QStringLiteral(
            "Per leggere le tue chat serve un piccolo servizio locale e alcuni hook di Claude Code.")));
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QLatin1String("Non ora"))
                b->click();
        QTRY_VERIFY(!box || !box->isVisible());
    }

    void windowManagerSeesTheWindowsOwnTitles()
    {
        AppDelegate &d = *m_delegate;
        d.showSettings();
        d.showSounds();
        QVERIFY(QTest::qWaitForWindowExposed(d.soundsWindow(), 30000));
        QCOMPARE(X11Probe::property(d.settingsWindow()->winId(), QStringLiteral("_NET_WM_NAME")),
                 QStringLiteral("\"Impostazioni\""));
        QCOMPARE(X11Probe::property(d.soundsWindow()->winId(), QStringLiteral("_NET_WM_NAME")),
                 QStringLiteral("\"Suoni\""));
        QCOMPARE(X11Probe::property(d.mainWindow()->winId(), QStringLiteral("_NET_WM_NAME")),
                 QStringLiteral("\"Varnel\""));
    }

    void qtsOwnTextsSpeakItalian()
    {
        QTranslator translator;
        QVERIFY2(loadQtTranslations(translator, interfaceLanguage()), "Qt's translations are not installed");
        QCoreApplication::installTranslator(&translator);
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annulla"));
        QCOMPARE(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("Apri"));
        // The file dialog the sounds window opens for a custom sound.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Cerca in:"));
        QCoreApplication::removeTranslator(&translator);
    }

private:
    TestHttpServer *m_service = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakeInstaller> m_installer;
    std::unique_ptr<Setup> m_setup;
    std::unique_ptr<SoundCenter> m_sound;
    FakeSystemAppearance m_appearance;
    FakeAppearanceNotifier m_appearanceChanges;
    FakeLoginItem m_login;
    FakeUrlOpener m_opener;
    FakeServiceControl m_serviceControl;
    std::unique_ptr<AppDelegate> m_delegate;
};

QTEST_MAIN(AppWindowsTest)
#include "tst_app_windows.moc"
