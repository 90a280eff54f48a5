// The sound settings window over the application's real sound center (through the adapter the
// shell uses), with the desktop services the sound center talks to replaced by test doubles:
// what the window writes must reach the stored "soundPrefs", the custom folder and the players.
#include "alerts/SoundCenter.h"
#include "platform/fake/FakeAudioPlayer.h"
#include "platform/fake/FakeNotificationCenter.h"
#include "platform/fake/FakeSpeechSynthesizer.h"
#include "views/SettingsForm.h"
#include "views/SoundCenterControls.h"
#include "views/SoundSettingsView.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Drives a real SoundCenter from the widgets of its settings window: a click travels from the view
// through the SoundCenterControls adapter and the center to the settings file, the sounds folder
// or a fake platform service. Results are read back at the far end, where stored() parses the
// written bytes and the fakes record requests, plays and speech. init() builds this chain from the
// fakes upwards and cleanup() takes it down from the view, since each layer points to the one
// below. shown() gives false for null and does not care whether the window itself is on screen.
bool shown(QWidget *widget)
{
    return widget && widget->isVisibleTo(widget->window());
}

} // namespace

class SoundCenterSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    // The three fakes are held by value so that their addresses stay the same for the whole run;
    // SoundPlatform takes pointers to them.
    FakeNotificationCenter m_notifications;
    FakeAudioPlayer m_audio;
    FakeSpeechSynthesizer m_speech;
    std::unique_ptr<SoundCenter> m_center;
    std::unique_ptr<SoundCenterControls> m_controls;
    std::unique_ptr<SoundSettingsView> m_view;

    // Parses the bytes anew on each call, so a check sees what was written to the settings and not
    // the center's copy in memory.
    SoundPrefs stored() const
    {
        return SoundPrefs::load(m_settings->value(QStringLiteral("soundPrefs")).toByteArray());
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        // Assigning a new fake clears the counts and answers left by the previous test while
        // keeping its address.
        m_notifications = FakeNotificationCenter();
        m_audio = FakeAudioPlayer();
        m_speech = FakeSpeechSynthesizer();
        // One known voice, set before the center and the view exist, gives the picker the same
        // content on every machine.
        m_speech.installed = {{QStringLiteral("v-it"), QStringLiteral("Paola"), QStringLiteral("it-IT")}};
        SoundPlatform platform;
        platform.notifications = &m_notifications;
        platform.audio = &m_audio;
        platform.speech = &m_speech;
        SoundCenterEnvironment environment;
        environment.settings = m_settings.get();
        environment.customDir = m_dir->filePath(QStringLiteral("Sounds"));
        // A fixed locale keeps the results independent of the machine's language.
        environment.locale = QLocale(QLocale::Italian, QLocale::Italy);
        m_center = std::make_unique<SoundCenter>(platform, environment);
        m_controls = std::make_unique<SoundCenterControls>(*m_center);
        SoundSettingsDeps deps;
        deps.center = m_controls.get();
        deps.settings = m_settings.get();
        m_view = std::make_unique<SoundSettingsView>(std::move(deps));
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get(), 30000));
    }

    // The view goes first because it points to the adapter, and the adapter refers to the center.
    // Without this, the next init() would replace the center while the old view still existed.
    void cleanup()
    {
        m_view.reset();
        m_controls.reset();
        m_center.reset();
    }

    void controlsReachTheStoredPreferences()
    {
        QTest::mouseClick(m_view->findChild<QCheckBox *>(QStringLiteral("on_started")), Qt::LeftButton);
        QVERIFY(stored().event(SoundEvent::Started).on);
        auto *context = m_view->findChild<SettingsStepper *>(QStringLiteral("contextPct"));
        QTest::mouseClick(context->plusButton(), Qt::LeftButton);
        // One click moves the threshold by five, from the default 90 to 95.
        QCOMPARE(stored().contextPct, qint64(95));
        QTest::mouseClick(m_view->findChild<QCheckBox *>(QStringLiteral("enabled")), Qt::LeftButton);
        QVERIFY(!stored().enabled);
        QVERIFY(!m_center->active());
        QVERIFY(!m_view->findChild<QWidget *>(QStringLiteral("thresholdsSection"))->isEnabledTo(m_view.get()));
    }

    void resetKeepsTheSnooze()
    {
        auto *menu = m_view->findChild<QPushButton *>(QStringLiteral("snoozeMenu"))->menu();
        menu->actions().at(2)->trigger(); // "Per 4 ore"
        const double until = m_center->prefs().snoozeUntil;
        QVERIFY(until > 0);
        auto *text = m_view->findChild<QLabel *>(QStringLiteral("snoozeText"));
        QVERIFY(shown(text));
        QVERIFY(text->text().startsWith(QStringLiteral("Silenziati fino alle ")));
        const QString before = text->text();

        // The preset is applied first so that the reset has more to undo than a snooze; afterwards
        // only snoozeUntil may differ from a default SoundPrefs.
        QTest::mouseClick(m_view->findChild<QPushButton *>(QStringLiteral("presetQuiet")), Qt::LeftButton);
        QTest::mouseClick(m_view->findChild<QPushButton *>(QStringLiteral("resetAll")), Qt::LeftButton);
        SoundPrefs expected;
        expected.snoozeUntil = until;
        QCOMPARE(m_center->prefs(), expected);
        QCOMPARE(stored(), expected);
        QCOMPARE(text->text(), before);
    }

    void importPreviewAndRemove()
    {
        for (const QString &name : {QStringLiteral("Ding.wav"), QStringLiteral("rotto.wav")}) {
            QFile file(m_dir->filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("RIFF");
        }
        // Both files hold the same four bytes, so it is the fake player's list that makes Ding.wav
        // acceptable and rotto.wav a failure.
        m_audio.playable = {QStringLiteral("Ding.wav")};
        m_view->importFiles({m_dir->filePath(QStringLiteral("Ding.wav")), m_dir->filePath(QStringLiteral("rotto.wav"))});
        // The alert may open after importFiles() has returned, so the check polls for it.
        QTRY_VERIFY(m_view->failureAlert());
        QCOMPARE(m_view->failureAlert()->informativeText(), QStringLiteral("rotto.wav"));
        m_view->failureAlert()->button(QMessageBox::Ok)->click();
        QVERIFY(QFileInfo::exists(m_dir->filePath(QStringLiteral("Sounds/Ding.wav"))));
        QCOMPARE(m_center->files().customFiles(), QStringList{QStringLiteral("Ding.wav")});

        auto *picker = m_view->findChild<QComboBox *>(QStringLiteral("sound_confirm"));
        const int index = picker->findData(QStringLiteral("file:Ding.wav"));
        QVERIFY(index >= 0);
        picker->setCurrentIndex(index);
        // setCurrentIndex() alone does not emit activated(), which Qt keeps for a user's choice,
        // so the test emits it by hand.
        emit picker->activated(index);
        QCOMPARE(stored().event(SoundEvent::Confirm).sound, QStringLiteral("file:Ding.wav"));

        QTest::mouseClick(m_view->findChild<QToolButton *>(QStringLiteral("customPlay")), Qt::LeftButton);
        QVERIFY(!m_audio.plays.isEmpty());
        QCOMPARE(m_audio.current, QStringLiteral("file:Ding.wav"));

        // Deleting it sends the event back to its default sound.
        QTest::mouseClick(m_view->findChild<QToolButton *>(QStringLiteral("customRemove")), Qt::LeftButton);
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("Sounds/Ding.wav"))));
        // The fallback has to reach the stored preferences, the picker's selection and its list of
        // entries alike.
        QCOMPARE(stored().event(SoundEvent::Confirm).sound, SoundEvents::defaultSound(SoundEvent::Confirm));
        QCOMPARE(picker->currentData().toString(), SoundEvents::defaultSound(SoundEvent::Confirm));
        QCOMPARE(picker->findData(QStringLiteral("file:Ding.wav")), -1);
    }

    void bannerPermission()
    {
        m_notifications.permission = BannerPermission::Unknown;
        m_notifications.grantOnRequest = false;
        // The center takes in Unknown here and the permission changes only afterwards, so the
        // click still finds the question unasked, asks once and then learns of the refusal.
        m_center->banners().refreshStatus();
        m_notifications.permission = BannerPermission::Denied;
        QTest::mouseClick(m_view->findChild<QCheckBox *>(QStringLiteral("banner_write")), Qt::LeftButton);
        QCOMPARE(m_notifications.requests, 1);
        QCOMPARE(m_center->banners().status(), QStringLiteral("denied"));
        QVERIFY(shown(m_view->findChild<QWidget *>(QStringLiteral("bannersDenied_write"))));
    }

    void voicesFromTheSpeechEngine()
    {
        auto *voice = m_view->findChild<QComboBox *>(QStringLiteral("voiceId"));
        // Entry 0 is the system default and entry 1 the single installed voice.
        QCOMPARE(voice->count(), 2);
        QCOMPARE(voice->itemText(1), QStringLiteral("Paola (it-IT)"));
        voice->setCurrentIndex(1);
        emit voice->activated(1);
        QCOMPARE(stored().voiceId, QStringLiteral("v-it"));
        // The preview speaks with it.
        auto *picker = m_view->findChild<QComboBox *>(QStringLiteral("sound_write"));
        const int index = picker->findData(QStringLiteral("voice"));
        picker->setCurrentIndex(index);
        emit picker->activated(index);
        QTest::mouseClick(m_view->findChild<QToolButton *>(QStringLiteral("preview_write")), Qt::LeftButton);
        QCOMPARE(m_speech.said.size(), 1);
        QCOMPARE(m_speech.said.first().voiceId, QStringLiteral("v-it"));
    }
};

QTEST_MAIN(SoundCenterSettingsTest)
#include "tst_sound_center_settings.moc"
