// The sound settings window, used as a user would. Every control must write a changed copy of
// the live preferences (which the stand-in sound center stores under "soundPrefs" as the real one
// does); the disabling rules, the project list, the pickers and the file import are checked
// through the widgets.
#include "FakeSoundControls.h"
#include "TestHttpServer.h"

#include "model/Model.h"
#include "views/SettingsTexts.h"
#include "views/SoundQuietSection.h"
#include "views/SoundSettingsView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Builds a SoundSettingsView over FakeSoundControls, acts on it with mouse and keyboard events,
// and checks the center's live preferences, the copy stored in the settings file and the widgets
// themselves. makeView() assembles the window, find() reaches a control by object name, and
// choose() picks from a combo box through its popup. Changes also flow the other way: some tests
// alter the center and emit its signals, and the open window has to follow. init() supplies a new
// folder, settings file and center each time, so tests do not depend on their order. The time
// conversions are tested as plain functions, without a window.
constexpr int kWait = 30000;

// Searches the whole tree below root for a child with both this type and this object name, so a
// widget that has the name but another class also gives null. The warning puts the missing name in
// the log before the caller uses the result.
template <typename T>
T *find(QWidget *root, const QString &name)
{
    T *widget = root->findChild<T *>(name);
    if (!widget)
        qWarning("no widget named %s", qPrintable(name));
    return widget;
}

// Asks whether the widget would be visible if its window were shown. It is false when the widget
// or a parent inside the window is hidden, and false for null, but it does not depend on the
// window being on screen.
bool shown(QWidget *widget)
{
    return widget && widget->isVisibleTo(widget->window());
}

// Chooses the item titled `title` in a combo box with the keyboard-free path a user takes: open
// the list, click the entry.
void choose(QComboBox *combo, const QString &title)
{
    // Matching the end of the text lets callers leave out any padding in front of an entry's
    // title. The first match wins, so a title has to be distinct among the endings in that list.
    const int index = combo->findText(title, Qt::MatchEndsWith);
    // A failure here returns from choose() only; the calling test is marked as failed but carries
    // on with its next line.
    QVERIFY2(index >= 0, qPrintable(title));
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    QTRY_VERIFY(list->isVisible());
    const QModelIndex item = list->model()->index(index, 0);
    // An entry scrolled out of sight has a rectangle outside the viewport, where the click would
    // miss it, so the list is scrolled before the rectangle is read.
    list->scrollTo(item);
    const QRect rect = list->visualRect(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    // Waits for the popup to close, so that the caller's next click cannot land while the list is
    // still open.
    QTRY_VERIFY(!list->isVisible());
}

// Builds the service's answer with four chats whose projects are webapp, core, an empty name and
// webapp again. The repeated and the empty one are there for projectFilter(), which expects just
// core and webapp from them.
QByteArray stateAnswer()
{
    // Only the id and the project vary. For example, session("b", "core") yields an object with
    // the id "b", the title "Chat b" and the project "core"; the rest is the same for each chat.
    auto session = [](const char *id, const char *project) {
        return QByteArray(R"({"id":")") + id + R"(","vis":"visible","state":"working","title":"Chat )" + id
            + R"(","project":")" + project
            + R"(","link":"","ask":null,"reason":"","contextPct":10,"manual":null,"model":"claude-sonnet-4","terminal":false,"updatedAt":1,"startedAt":1})";
    };
    return R"({"sessions":[)" + session("a", "webapp") + "," + session("b", "core") + "," + session("c", "")
        + "," + session("d", "webapp") + R"(],"limits":{"windows":[]},"now":2})";
}

} // namespace

class SoundSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    // Keeps a reference or pointer to nothing owned by the tests except the settings, and is
    // itself pointed to by the view, so a view must be gone before init() replaces it.
    std::unique_ptr<FakeSoundControls> m_center;
    // Counts calls of the callback that makeView() hands to the window, so no real system settings
    // are opened.
    int m_notificationSettingsOpened = 0;

    // Returns a shown window that the caller owns. Tests keep it in a local variable, which
    // destroys it before the next init() replaces the center it points to. A model passed in must
    // outlive it too, so declare the model before the view. Without a model the window knows no
    // open chats.
    std::unique_ptr<SoundSettingsView> makeView(Model *model = nullptr)
    {
        SoundSettingsDeps deps;
        deps.center = m_center.get();
        deps.model = model;
        deps.settings = m_settings.get();
        // A fixed light look keeps the window independent of the desktop's theme.
        deps.dark = [] { return false; };
        deps.openNotificationSettings = [this] { ++m_notificationSettingsOpened; };
        auto view = std::make_unique<SoundSettingsView>(std::move(deps));
        view->show();
        // QVERIFY cannot be used here because it leaves the function with a plain return, and this
        // one has to return a view. A window that is not exposed in time therefore gives a
        // warning, and the test goes on.
        if (!QTest::qWaitForWindowExposed(view.get(), 30000))
            qWarning("window not exposed");
        return view;
    }

    // Missing or unreadable data gives default preferences instead of an error. To prove that
    // something was written, compare with a value that differs from the default.
    SoundPrefs stored() const
    {
        return SoundPrefs::fromJson(m_settings->value(QStringLiteral("soundPrefs")).toByteArray()).value_or(SoundPrefs());
    }

private slots:
    // Runs before each test and also before each row of a data-driven test, so one row's clicks do
    // not leak into the next. The settings must exist before the center, which is built on them.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        m_center = std::make_unique<FakeSoundControls>(*m_settings);
        m_notificationSettingsOpened = 0;
    }

    void windowShapeAndAppearing()
    {
        auto view = makeView();
        QCOMPARE(view->windowTitle(), QStringLiteral("Suoni"));
        QCOMPARE(view->size(), QSize(560, 760));
        // The counts are exact on purpose: makeView() shows the window once, so a second refresh
        // on the same appearance would fail here, and so would a missing one after hide() and
        // show().
        QCOMPARE(view->minimumSize(), QSize(480, 420));
        // Appearing refreshes the banner permission and re-reads the custom folder.
        QCOMPARE(m_center->bannerRefreshes, 1);
        QCOMPARE(m_center->reloads, 1);
        view->hide();
        view->show();
        QCOMPARE(m_center->bannerRefreshes, 2);
        QCOMPARE(m_center->reloads, 2);
    }

    void masterSwitchDisablesTheRest()
    {
        auto view = makeView();
        auto *master = find<QCheckBox>(view.get(), QStringLiteral("enabled"));
        auto *volume = find<QSlider>(view.get(), QStringLiteral("volume"));
        QVERIFY(master->isChecked());
        QTest::mouseClick(master, Qt::LeftButton);
        QVERIFY(!m_center->prefs().enabled);
        QVERIFY(!stored().enabled);
        // The switch and the volume stay usable; the snooze menu, "Eventi" and everything from
        // "Profili" on do not.
        QVERIFY(master->isEnabled());
        QVERIFY(volume->isEnabled());
        // The button's own state is enough here. For the sections below, isEnabledTo() looks at
        // the widget and its parents up to the view, so it also covers a control that is disabled
        // only through its section.
        QVERIFY(!find<QWidget>(view.get(), QStringLiteral("snoozeMenu"))->isEnabled());
        for (const QString &name : {QStringLiteral("eventsSection"), QStringLiteral("presetsSection"),
                                    QStringLiteral("remindersSection"), QStringLiteral("quietSection"),
                                    QStringLiteral("filtersSection"), QStringLiteral("voiceSection"),
                                    QStringLiteral("customSection"), QStringLiteral("thresholdsSection")})
            QVERIFY2(!find<QWidget>(view.get(), name)->isEnabledTo(view.get()), qPrintable(name));
        // This switch sits inside an event's row; it shows that disabling reaches the single
        // controls and not just the section widgets.
        QVERIFY(!find<QWidget>(view.get(), QStringLiteral("on_confirm"))->isEnabledTo(view.get()));

        // The volume slider writes the general volume.
        volume->setFocus();
        // Home takes the slider to its minimum, which gives a known starting point whatever the
        // default volume is.
        QTest::keyClick(volume, Qt::Key_Home);
        QCOMPARE(m_center->prefs().volume, 0.0);
        QTest::keyClick(volume, Qt::Key_PageUp);
        // The slider counts in percent and the preference runs on a scale where 100 percent is
        // 1.0, so a page step of 10 would store 0.1. Reading the step from the widget keeps the
        // check valid if the step changes.
        QCOMPARE(m_center->prefs().volume, volume->pageStep() / 100.0);

        QTest::mouseClick(master, Qt::LeftButton);
        // Switching the master back on has to lift the disabling again, without the window being
        // reopened.
        QVERIFY(find<QWidget>(view.get(), QStringLiteral("presetsSection"))->isEnabledTo(view.get()));
    }

    void snoozeRow()
    {
        auto view = makeView();
        auto *menuButton = find<QPushButton>(view.get(), QStringLiteral("snoozeMenu"));
        QVERIFY(shown(menuButton));
        QStringList titles;
        for (QAction *action : menuButton->menu()->actions())
            titles << action->text();
        // The order matters beyond the wording: tests trigger these actions by position, so index
        // 1 is one hour and index 2 is four hours.
        QCOMPARE(titles, (QStringList{"Per 30 minuti", "Per 1 ora", "Per 4 ore", "Fino a domattina alle 8"}));
        menuButton->menu()->actions().at(1)->trigger();
        // The entry for one hour reaches the center as 60, so the durations are passed in minutes.
        QCOMPARE(m_center->snoozes, QList<int>{60});
        // The menu button and the snooze text take turns: one hides when the other appears, and
        // ending the snooze swaps them back.
        QVERIFY(!shown(menuButton));
        auto *text = find<QLabel>(view.get(), QStringLiteral("snoozeText"));
        QVERIFY(shown(text));
        QCOMPARE(text->text(), *m_center->snoozeText());
        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("unsnooze")), Qt::LeftButton);
        // Zero is the value that stands for no snooze.
        QCOMPARE(m_center->prefs().snoozeUntil, 0.0);
        QVERIFY(shown(menuButton));
    }

    void eventRow()
    {
        auto view = makeView();
        auto *on = find<QCheckBox>(view.get(), QStringLiteral("on_done"));
        auto *sound = find<QComboBox>(view.get(), QStringLiteral("sound_done"));
        auto *phrase = find<QLineEdit>(view.get(), QStringLiteral("phrase_done"));
        auto *volume = find<QSlider>(view.get(), QStringLiteral("volume_done"));
        // "done" is off by default: no details.
        QVERIFY(!on->isChecked());
        QVERIFY(!shown(volume));
        // Its default desktop sound is not one this system offers: shown by name all the same.
        QCOMPARE(sound->currentText().trimmed(), QStringLiteral("Glass"));
        // The stored identifier stays selected even though the list has no such sound, so merely
        // opening the window does not change the user's choice.
        QCOMPARE(sound->currentData().toString(), QStringLiteral("system:Glass"));

        QTest::mouseClick(on, Qt::LeftButton);
        QVERIFY(m_center->prefs().event(SoundEvent::Done).on);
        QVERIFY(shown(volume) && volume->isEnabled());
        // The phrase field belongs to the voice alone; with any other sound it stays hidden while
        // the event is on.
        QVERIFY(!shown(phrase));

        choose(sound, QStringLiteral("Voce"));
        QCOMPARE(m_center->prefs().event(SoundEvent::Done).sound, QStringLiteral("voice"));
        QVERIFY(shown(phrase));
        // The default phrase appears as a placeholder, so the field can be empty and still show
        // what would be said.
        QCOMPARE(phrase->placeholderText(), SoundEvents::defaultVoice(SoundEvent::Done));
        phrase->clear();
        phrase->setFocus();
        QTest::keyClicks(phrase, QStringLiteral("Fatto {titolo}"));
        QCOMPARE(m_center->prefs().event(SoundEvent::Done).voice, QStringLiteral("Fatto {titolo}"));
        QCOMPARE(stored().event(SoundEvent::Done).voice, QStringLiteral("Fatto {titolo}"));
        // The preferences changed while the user was typing, and the field still has to hold
        // exactly the typed text after the window has followed that change.
        QCOMPARE(phrase->text(), QStringLiteral("Fatto {titolo}"));

        choose(sound, QStringLiteral("Tre note"));
        QCOMPARE(m_center->prefs().event(SoundEvent::Done).sound, QStringLiteral("tone:triple"));
        // The extra entry for the unavailable sound exists only while it is selected. Once another
        // sound is chosen it leaves the list, so it cannot be picked again.
        QCOMPARE(sound->findData(QStringLiteral("system:Glass")), -1);
        QVERIFY(!shown(phrase));
        choose(sound, QStringLiteral("Voce"));

        // Off: the phrase goes even though the sound stays the voice.
        QTest::mouseClick(on, Qt::LeftButton);
        // Switching an event off hides its details but keeps its sound, so switching it on again
        // restores the same choice.
        QCOMPARE(m_center->prefs().event(SoundEvent::Done).sound, QStringLiteral("voice"));
        QVERIFY(!shown(phrase));
        QVERIFY(!shown(volume));

        // The event's volume, and the preview button.
        QTest::mouseClick(on, Qt::LeftButton);
        volume->setFocus();
        QTest::keyClick(volume, Qt::Key_Home);
        QCOMPARE(m_center->prefs().event(SoundEvent::Done).volume, 0.0);
        QTest::mouseClick(find<QToolButton>(view.get(), QStringLiteral("preview_done")), Qt::LeftButton);
        // Comparing the whole list shows that one click asks for exactly one preview, and for the
        // right event.
        QCOMPARE(m_center->previews, QList<SoundEvent>{SoundEvent::Done});
    }

    void soundPickerGroups()
    {
        auto view = makeView();
        auto *sound = find<QComboBox>(view.get(), QStringLiteral("sound_confirm"));
        // Turns the picker into a flat list that can be compared: headers appear in square
        // brackets, a separator as three dashes, and sounds by their stored identifier.
        auto entries = [&] {
            QStringList list;
            auto *model = qobject_cast<QStandardItemModel *>(sound->model());
            for (int i = 0; i < sound->count(); ++i) {
                const QString data = sound->itemData(i).toString();
                // Group headers are ordinary items with the enabled flag removed, which is what
                // keeps a user from choosing them.
                const bool header = model->item(i) && !(model->item(i)->flags() & Qt::ItemIsEnabled);
                // Qt marks a combo box separator with this description. It has to be tested before
                // the header case, because a separator is disabled as well and would otherwise be
                // listed as an empty header.
                if (sound->itemData(i, Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator"))
                    list << QStringLiteral("---");
                else
                    list << (header ? QStringLiteral("[") + sound->itemText(i) + QStringLiteral("]") : data);
            }
            return list;
        };
        const QString system = platformText(SettingsTexts::systemSoundsGroup);
        // Without custom files the group "Tuoi" is left out entirely, header included; it appears
        // further down once the center reports a file.
        QCOMPARE(entries(), (QStringList{"[Toni]", "tone:chime", "tone:alert", "tone:soft", "tone:triple", "tone:low",
                                         "[" + system + "]", "system:bell", "system:complete", "system:message",
                                         "---", "voice"}));
        QCOMPARE(sound->currentData().toString(), QStringLiteral("tone:alert"));
        m_center->files = QStringList{QStringLiteral("Ding.wav")};
        // The fake's list is changed directly, so the signal has to be sent by hand for the window
        // to rebuild its pickers.
        emit m_center->changed();
        QCOMPARE(entries(), (QStringList{"[Toni]", "tone:chime", "tone:alert", "tone:soft", "tone:triple", "tone:low",
                                         "[" + system + "]", "system:bell", "system:complete", "system:message",
                                         "[Tuoi]", "file:Ding.wav", "---", "voice"}));
        choose(sound, QStringLiteral("Ding.wav"));
        QCOMPARE(m_center->prefs().event(SoundEvent::Confirm).sound, QStringLiteral("file:Ding.wav"));
    }

    void banners()
    {
        auto view = makeView();
        auto *banner = find<QCheckBox>(view.get(), QStringLiteral("banner_confirm"));
        auto *denied = find<QWidget>(view.get(), QStringLiteral("bannersDenied_confirm"));
        QCOMPARE(banner->text(), platformText(SettingsTexts::bannerCheckbox));
        // Never asked: turning a banner on asks.
        m_center->answerToRequest = QStringLiteral("denied");
        QTest::mouseClick(banner, Qt::LeftButton);
        QVERIFY(m_center->prefs().event(SoundEvent::Confirm).banner);
        QCOMPARE(m_center->bannerRequests, 1);
        // Refused: the orange notice and the way to the settings.
        QVERIFY(shown(denied));
        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("openNotifications_confirm")), Qt::LeftButton);
        QCOMPARE(m_notificationSettingsOpened, 1);
        // Already answered: no new question.
        QTest::mouseClick(banner, Qt::LeftButton);
        QTest::mouseClick(banner, Qt::LeftButton);
        // The two clicks turned the banner off and on again. The count stays at one because the
        // status is now known, and a known refusal is not questioned again.
        QCOMPARE(m_center->bannerRequests, 1);
        m_center->setBannerStatus(QStringLiteral("allowed"));
        // A status change from outside removes the notice while the window stays open.
        QVERIFY(!shown(denied));
        // A banner without sound keeps the row's details open.
        QTest::mouseClick(find<QCheckBox>(view.get(), QStringLiteral("on_confirm")), Qt::LeftButton);
        QVERIFY(shown(banner));
        // The volume is visible but disabled: with the sound off there is nothing for it to act
        // on, while the banner switch beside it still matters.
        QVERIFY(!find<QSlider>(view.get(), QStringLiteral("volume_confirm"))->isEnabled());
    }

    void presetsAndReset()
    {
        auto view = makeView();
        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("presetUrgent")), Qt::LeftButton);
        QStringList on;
        // Walking allCases() gives the events in their declared order, so the comparison below
        // covers which events are on and also that no other one is.
        for (SoundEvent e : SoundEvents::allCases())
            if (m_center->prefs().event(e).on)
                on << SoundEvents::rawValue(e);
        QCOMPARE(on, (QStringList{"confirm", "write", "offline"}));
        QVERIFY(!find<QCheckBox>(view.get(), QStringLiteral("on_done"))->isChecked());
        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("presetAll")), Qt::LeftButton);
        QVERIFY(find<QCheckBox>(view.get(), QStringLiteral("on_done"))->isChecked());

        // "Ripristina tutto" while snoozed keeps the snooze and its row.
        find<QPushButton>(view.get(), QStringLiteral("snoozeMenu"))->menu()->actions().at(2)->trigger();
        const double until = m_center->prefs().snoozeUntil;
        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("resetAll")), Qt::LeftButton);
        SoundPrefs expected;
        // Apart from the snooze, the result must equal a default SoundPrefs, so a newly added
        // preference is covered by this comparison without extra code.
        expected.snoozeUntil = until;
        QCOMPARE(m_center->prefs(), expected);
        QCOMPARE(stored(), expected);
        QVERIFY(shown(find<QLabel>(view.get(), QStringLiteral("snoozeText"))));
    }

    void reminders()
    {
        auto view = makeView();
        auto *repeat = find<QComboBox>(view.get(), QStringLiteral("repeatMinutes"));
        auto *stepper = find<SettingsStepper>(view.get(), QStringLiteral("repeatMax"));
        QStringList titles;
        for (int i = 0; i < repeat->count(); ++i)
            titles << repeat->itemText(i);
        QCOMPARE(titles, (QStringList{"Mai", "Ogni 2 min", "Ogni 5 min", "Ogni 10 min", "Ogni 15 min", "Ogni 30 min"}));
        QCOMPARE(repeat->currentText(), QStringLiteral("Mai"));
        // A maximum has no meaning while nothing is repeated, so the stepper is disabled as long
        // as "Mai" is chosen.
        QVERIFY(!stepper->isEnabled());
        QCOMPARE(stepper->label()->text(), QStringLiteral("Al massimo 3 volte"));

        choose(repeat, QStringLiteral("Ogni 5 min"));
        QCOMPARE(m_center->prefs().repeatMinutes, qint64(5));
        QVERIFY(stepper->isEnabled());
        QTest::mouseClick(stepper->minusButton(), Qt::LeftButton);
        QTest::mouseClick(stepper->minusButton(), Qt::LeftButton);
        // Two clicks take the default of 3 down to 1, which is the lower limit: the minus button
        // is disabled there, and the label changes to the singular "volta".
        QCOMPARE(m_center->prefs().repeatMax, qint64(1));
        QCOMPARE(stepper->label()->text(), QStringLiteral("Al massimo 1 volta"));
        QVERIFY(!stepper->minusButton()->isEnabled());
        QTest::mouseClick(stepper->plusButton(), Qt::LeftButton);
        QCOMPARE(stepper->label()->text(), QStringLiteral("Al massimo 2 volte"));
        QCOMPARE(stored().repeatMax, qint64(2));
    }

    // Each row holds a stepper's object name, its default, its upper and lower limits, and the
    // label expected at the upper limit. The name also selects the preference to read in
    // thresholds().
    void thresholds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("bottom");
        QTest::addColumn<QString>("topLabel");
        QTest::newRow("context") << "contextPct" << 90 << 99 << 50 << "Contesto: avvisa oltre il 99%";
        QTest::newRow("limit") << "limitPct" << 90 << 100 << 50 << "Limiti del piano: avvisa oltre il 100%";
        QTest::newRow("settle") << "settle" << 3 << 30 << 0 << "Stabilità: lo stato deve durare 30 s";
        QTest::newRow("cooldown") << "cooldown" << 30 << 600 << 0 << "Pausa tra due avvisi uguali: 600 s";
    }
    void thresholds()
    {
        QFETCH(QString, name);
        QFETCH(int, start);
        QFETCH(int, top);
        QFETCH(int, bottom);
        QFETCH(QString, topLabel);
        auto view = makeView();
        auto *stepper = find<SettingsStepper>(view.get(), name);
        QCOMPARE(stepper->value(), start);
        auto field = [&] {
            const SoundPrefs p = m_center->prefs();
            // The last branch takes every name not listed before it, so a row for another
            // preference needs its own branch here or it would be compared with the cooldown.
            return name == "contextPct" ? p.contextPct : name == "limitPct" ? p.limitPct : name == "settle" ? p.settle : p.cooldown;
        };
        // The loop ends when the button is disabled at the limit; the bound of 80 stops it if that
        // never happens. The step must be large enough to fit: crossing 600 seconds in 80 clicks
        // needs at least 7.5 seconds per click.
        for (int i = 0; i < 80 && stepper->plusButton()->isEnabled(); ++i)
            QTest::mouseClick(stepper->plusButton(), Qt::LeftButton);
        QCOMPARE(field(), qint64(top));
        QCOMPARE(stepper->label()->text(), topLabel);
        for (int i = 0; i < 80 && stepper->minusButton()->isEnabled(); ++i)
            QTest::mouseClick(stepper->minusButton(), Qt::LeftButton);
        // The second loop starts from the upper limit and crosses the whole range, not just the
        // part below the default.
        QCOMPARE(field(), qint64(bottom));
    }

    // Minutes are counted from midnight, so 13:07 is 13 * 60 + 7 = 787 and the last minute of the
    // day is 23 * 60 + 59 = 1439.
    void timeConversions_data()
    {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QTime>("time");
        QTest::newRow("midnight") << qint64(0) << QTime(0, 0);
        QTest::newRow("08:00") << qint64(480) << QTime(8, 0);
        QTest::newRow("22:00") << qint64(1320) << QTime(22, 0);
        QTest::newRow("23:59") << qint64(1439) << QTime(23, 59);
        QTest::newRow("13:07") << qint64(787) << QTime(13, 7);
    }
    void timeConversions()
    {
        QFETCH(qint64, minutes);
        QFETCH(QTime, time);
        // The second argument is the fallback for values outside the day. Its 12:34 matches none
        // of the rows, so a conversion that wrongly used it would be noticed.
        QCOMPARE(timeFromMinutes(minutes, QTime(12, 34)), time);
        QCOMPARE(minutesFromTime(time), minutes);
        // Seconds are not part of a time of day here.
        QCOMPARE(minutesFromTime(time.addSecs(42)), minutes);
    }
    void timeConversionsOutsideTheDay()
    {
        const QTime now(12, 34);
        // 1440 is 24 * 60, the first value past the end of the day. It does not wrap round to
        // midnight but gives the fallback, as a negative value does.
        QCOMPARE(timeFromMinutes(1440, now), now);
        QCOMPARE(timeFromMinutes(-5, now), now);
        // An invalid time becomes 0, which is the same number as midnight.
        QCOMPARE(minutesFromTime(QTime()), qint64(0));
    }

    void quietHours()
    {
        auto view = makeView();
        auto *quiet = find<QCheckBox>(view.get(), QStringLiteral("quietOn"));
        auto *times = find<QWidget>(view.get(), QStringLiteral("quietTimes"));
        auto *from = find<QTimeEdit>(view.get(), QStringLiteral("quietFrom"));
        auto *to = find<QTimeEdit>(view.get(), QStringLiteral("quietTo"));
        QVERIFY(!shown(times));
        QTest::mouseClick(quiet, Qt::LeftButton);
        QVERIFY(m_center->prefs().quietOn);
        QVERIFY(shown(times));
        // The edits show the defaults as soon as they appear, 1320 and 480 minutes after midnight.
        QCOMPARE(from->time(), QTime(22, 0));
        QCOMPARE(to->time(), QTime(8, 0));
        // Typing a time as a user would: select the hours, type, move to the minutes, type.
        from->setFocus();
        // Typed digits go to the selected section, so hours and minutes each have to be selected
        // before their keys are sent.
        from->setSelectedSection(QDateTimeEdit::HourSection);
        QTest::keyClicks(from, QStringLiteral("23"));
        from->setSelectedSection(QDateTimeEdit::MinuteSection);
        QTest::keyClicks(from, QStringLiteral("45"));
        QCOMPARE(m_center->prefs().quietFrom, qint64(23 * 60 + 45));
        to->setFocus();
        to->setSelectedSection(QDateTimeEdit::HourSection);
        // The arrow key steps the selected section by one, so 8:00 becomes 9:00, stored as 540.
        QTest::keyClick(to, Qt::Key_Up);
        QCOMPARE(m_center->prefs().quietTo, qint64(9 * 60));
        QCOMPARE(stored().quietTo, qint64(540));

        QTest::mouseClick(find<QCheckBox>(view.get(), QStringLiteral("muteWhenClaudeFront")), Qt::LeftButton);
        QVERIFY(m_center->prefs().muteWhenClaudeFront);

        // On by default; switched off, it is stored at once.
        auto *skip = find<QCheckBox>(view.get(), QStringLiteral("skipChatInFront"));
        QCOMPARE(skip->accessibleName(), QStringLiteral("Non avvisare per la chat che stai guardando"));
        QVERIFY(skip->isChecked());
        QTest::mouseClick(skip, Qt::LeftButton);
        QVERIFY(!m_center->prefs().skipChatInFront);
        QVERIFY(!stored().skipChatInFront);
    }

    void projectFilter()
    {
        TestHttpServer server;
        server.respondWith(stateAnswer());
        // Set before the model is created, so that the model talks to the test server whichever
        // moment it reads the address. The server is declared first and therefore outlives both
        // the model and the view.
        qputenv("VARNEL_BASE", server.base().toUtf8());
        Model model;
        SoundPrefs prefs;
        // One stored project that no chat has, and one empty name: the first must still be listed,
        // the second must not.
        prefs.projects = {QStringLiteral("zeta"), QStringLiteral("")};
        m_center->setPrefs(prefs);
        auto view = makeView(&model);
        auto *list = find<QWidget>(view.get(), QStringLiteral("projectList"));
        auto *none = find<QLabel>(view.get(), QStringLiteral("noProjects"));
        auto *footnote = find<QLabel>(view.get(), QStringLiteral("projectFootnote"));
        auto *mode = find<SettingsSegments>(view.get(), QStringLiteral("projectMode"));
        // The default mode applies to all projects, so there is nothing to choose and nothing to
        // explain.
        QVERIFY(!shown(list) && !shown(none) && !shown(footnote));

        QTest::mouseClick(mode->segment(QStringLiteral("except")), Qt::LeftButton);
        QCOMPARE(m_center->prefs().projectMode, QStringLiteral("except"));
        QCOMPARE(footnote->text(), QStringLiteral("I progetti spuntati non suonano."));
        // Lists the project check boxes that are shown, with a tick after the checked ones. Hidden
        // boxes are skipped, so leftovers from an earlier list would not count.
        auto names = [&] {
            QStringList texts;
            for (QCheckBox *check : list->findChildren<QCheckBox *>(QStringLiteral("projectCheck")))
                if (shown(check))
                    texts << check->text() + (check->isChecked() ? QStringLiteral(" ✓") : QString());
            return texts;
        };
        QCOMPARE(names(), QStringList{"zeta ✓"});

        // The chats' projects join the stored ones, sorted, without duplicates or empty names.
        QSignalSpy rows(&model, &Model::rowsChanged);
        model.refresh();
        QVERIFY(rows.wait(kWait));
        // webapp occurs in two chats but is listed once, and the chat without a project adds
        // nothing. zeta keeps its tick although no chat belongs to it.
        QCOMPARE(names(), (QStringList{"core", "webapp", "zeta ✓"}));
        // A check box answers a click on its box or its name.
        auto tick = [&](int i) {
            QCheckBox *check = list->findChildren<QCheckBox *>(QStringLiteral("projectCheck")).at(i);
            // The widget can be wider than its box and text together, and a click on its centre
            // would then hit nothing. Eight pixels from the left lands on the box.
            QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(8, check->height() / 2));
        };
        tick(1);
        // Ticking webapp adds it at the end of the stored list, and unticking zeta then takes out
        // only that name. The empty name stays stored throughout, though it is never offered as a
        // check box.
        QCOMPARE(m_center->prefs().projects, (QStringList{"zeta", "", "webapp"}));
        tick(2);
        QCOMPARE(m_center->prefs().projects, (QStringList{"", "webapp"}));
        QCOMPARE(stored().projects, (QStringList{"", "webapp"}));

        QTest::mouseClick(mode->segment(QStringLiteral("only")), Qt::LeftButton);
        QCOMPARE(footnote->text(), QStringLiteral("Suonano solo i progetti spuntati."));
        QTest::mouseClick(mode->segment(QStringLiteral("all")), Qt::LeftButton);
        // Going back to "all" hides the list again, so the earlier choice of projects no longer
        // shows.
        QVERIFY(!shown(list) && !shown(footnote));
    }

    void noProjectsYet()
    {
        // No model and no stored projects, so both sources of the list are empty.
        auto view = makeView();
        QTest::mouseClick(find<SettingsSegments>(view.get(), QStringLiteral("projectMode"))->segment(QStringLiteral("only")),
                          Qt::LeftButton);
        // Only the two footnotes.
        QVERIFY(!shown(find<QWidget>(view.get(), QStringLiteral("projectList"))));
        auto *none = find<QLabel>(view.get(), QStringLiteral("noProjects"));
        QVERIFY(shown(none));
        QCOMPARE(none->text(), QStringLiteral("Nessun progetto ancora: compaiono qui quando hai chat aperte."));
        QCOMPARE(find<QLabel>(view.get(), QStringLiteral("projectFootnote"))->text(),
                 QStringLiteral("Suonano solo i progetti spuntati."));
    }

    void terminalAndVoice()
    {
        auto view = makeView();
        QTest::mouseClick(find<QCheckBox>(view.get(), QStringLiteral("terminalChats")), Qt::LeftButton);
        QVERIFY(!m_center->prefs().terminalChats);
        auto *voice = find<QComboBox>(view.get(), QStringLiteral("voiceId"));
        QStringList titles;
        for (int i = 0; i < voice->count(); ++i)
            titles << voice->itemText(i);
        // The first entry means no particular voice and is stored as an empty id, which is what
        // the last check of this test relies on.
        QCOMPARE(titles, (QStringList{"Predefinita di sistema", "Paola (it-IT)", "Alex (en-US)"}));
        choose(voice, QStringLiteral("Alex (en-US)"));
        QCOMPARE(m_center->prefs().voiceId, QStringLiteral("en1"));
        choose(voice, QStringLiteral("Predefinita di sistema"));
        QCOMPARE(m_center->prefs().voiceId, QString());
    }

    void voicesArriveAfterTheWindow()
    {
        // The speech engine starts in the background: the window opens knowing no voice yet.
        const QList<VoiceChoice> installed = m_center->voiceList;
        // The list is emptied and the voice set before the window is built, so the picker has to
        // start with an id for which it knows no name.
        m_center->voiceList.clear();
        SoundPrefs prefs = m_center->prefs();
        prefs.voiceId = QStringLiteral("en1");
        m_center->setPrefs(prefs);
        auto view = makeView();
        auto *voice = find<QComboBox>(view.get(), QStringLiteral("voiceId"));
        // The voice in use shows all the same.
        QCOMPARE(voice->count(), 2);
        QCOMPARE(voice->currentData().toString(), QStringLiteral("en1"));

        // The voices arrive: the picker fills, the choice stays.
        m_center->voiceList = installed;
        // The list has to be filled before the signal, because the window reads it in response.
        emit m_center->voicesChanged();
        QStringList titles;
        for (int i = 0; i < voice->count(); ++i)
            titles << voice->itemText(i);
        // Three entries and not four: the temporary entry for "en1" has given way to the real one,
        // which now carries the name and language.
        QCOMPARE(titles, (QStringList{"Predefinita di sistema", "Paola (it-IT)", "Alex (en-US)"}));
        QCOMPARE(voice->currentText(), QStringLiteral("Alex (en-US)"));
        QCOMPARE(m_center->prefs().voiceId, QStringLiteral("en1"));
    }

    void customSounds()
    {
        // Three files, one of which is no sound at all.
        const QString good1 = m_dir->filePath(QStringLiteral("Ding.wav"));
        const QString good2 = m_dir->filePath(QStringLiteral("Dong.wav"));
        const QString bad = m_dir->filePath(QStringLiteral("nota.mp3"));
        // The two good files share a wave header; the third has an accepted extension but plain
        // text inside.
        for (const auto &[path, content] : {std::pair{good1, QByteArray("RIFF....WAVE")},
                                            std::pair{good2, QByteArray("RIFF....WAVE")},
                                            std::pair{bad, QByteArray("solo testo")}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        auto view = makeView();
        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("addSound")), Qt::LeftButton);
        QFileDialog *dialog = view->fileDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Scegli uno o più suoni (aiff, wav, mp3, m4a)"));
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        // The names typed below have no path, so the dialog must already be in the folder that
        // holds them.
        dialog->setDirectory(m_dir->path());
        // This is the object name of the name field in Qt's own file dialog, so the lookup works
        // only when the dialog is not the system's native one.
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        // Qt's dialog takes several files as quoted names separated by spaces. The bad file stands
        // in the middle, so the test also shows that a failure does not stop the ones after it.
        name->setText(QStringLiteral("\"Ding.wav\" \"nota.mp3\" \"Dong.wav\""));
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY(view->failureAlert());
        // All three reach the center, the refused one included; it is the center's answer that
        // decides which names the alert lists.
        QCOMPARE(m_center->imported.size(), 3);
        QMessageBox *alert = view->failureAlert();
        QCOMPARE(alert->text(), QStringLiteral("Non riesco a usare questi file"));
        QCOMPARE(alert->informativeText(), QStringLiteral("nota.mp3"));
        alert->button(QMessageBox::Ok)->click();

        // The two that worked are listed, and offered in every picker under "Tuoi".
        QStringList rows;
        for (QWidget *row : view->findChildren<QWidget *>(QStringLiteral("customRow")))
            if (shown(row))
                rows << row->accessibleName();
        QCOMPARE(rows, (QStringList{"Ding.wav", "Dong.wav"}));
        auto *picker = find<QComboBox>(view.get(), QStringLiteral("sound_limit"));
        // The picker of an event this test has not touched is enough to show that the new files
        // are offered beyond the list of custom sounds.
        QVERIFY(picker->findData(QStringLiteral("file:Dong.wav")) >= 0);
        QVERIFY(picker->findText(QStringLiteral("Tuoi")) >= 0);

        // Play and remove.
        m_center->setPrefs([&] { SoundPrefs p = m_center->prefs(); p.volume = 0.5; return p; }());
        auto buttons = view->findChildren<QToolButton *>(QStringLiteral("customPlay"));
        // The buttons follow the order of the rows, so index 1 is Dong.wav and, further down,
        // index 0 is the remove button of Ding.wav.
        QTest::mouseClick(buttons.at(1), Qt::LeftButton);
        QCOMPARE(m_center->played, QStringList{QStringLiteral("file:Dong.wav|tone:chime|0.5")});
        QCOMPARE(buttons.at(1)->toolTip(), QStringLiteral("Prova"));
        auto *trash = view->findChildren<QToolButton *>(QStringLiteral("customRemove")).at(0);
        QCOMPARE(trash->toolTip(), QStringLiteral("Elimina (gli eventi che lo usano tornano al suono predefinito)"));
        QTest::mouseClick(trash, Qt::LeftButton);
        QCOMPARE(m_center->removed, QStringList{QStringLiteral("Ding.wav")});
        // Removing the file must also take it out of the pickers, not just out of the list with
        // the play and remove buttons.
        QCOMPARE(picker->findData(QStringLiteral("file:Ding.wav")), -1);
    }
};

// Generates a main() that creates the application object, which widgets need, and runs the private
// slots. The moc file included after it is required because the class with Q_OBJECT is defined in
// a source file.
QTEST_MAIN(SoundSettingsTest)
#include "tst_sound_settings.moc"
