// The general settings window, used as a user would: switches, segments, cards and buttons are
// found by their object names and clicked; what they wrote is read back from the settings store,
// the live preferences and the calls the shell received. The service section runs the real
// installer runner against a stand-in installer script.
#include "FakeInstaller.h"
#include "FakeSoundControls.h"
#include "TestHttpServer.h"

#include "model/Model.h"
#include "platform/fake/FakeUrlOpener.h"
#include "setup/Setup.h"
#include "setup/SetupTexts.h"
#include "updates/UpdateAlerts.h"
#include "updates/UpdateChecker.h"
#include "views/Color.h"
#include "views/PaletteCard.h"
#include "views/SettingsTexts.h"
#include "views/SettingsView.h"
#include "views/UpdateSection.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Milliseconds. The QTRY macros and QSignalSpy::wait return as soon as their condition holds, so a
// passing test does not spend this time.
constexpr int kWait = 30000; // a cap for slow machines, not a measurement

// Looks a descendant up by object name and type. findChild gives null for an unknown name and
// equally for a widget of another class, and the warning puts the name in the log before a caller
// dereferences the null.
template <typename T>
T *find(QWidget *root, const QString &name)
{
    T *widget = root->findChild<T *>(name);
    if (!widget)
        qWarning("no widget named %s", qPrintable(name));
    return widget;
}

// Asks whether the widget would be visible if its window were, so it reports the hiding done
// inside the window and works even before the window is shown. Null counts as not shown, so a
// !shown check also holds for an absent widget.
bool shown(QWidget *widget)
{
    return widget && widget->isVisibleTo(widget->window());
}

// The calls the shell received.
struct Shell {
    // In call order, with the argument appended as text, so one list comparison checks which
    // actions ran, how often and in what sequence. Tests clear it between steps when they want to
    // compare the next step alone.
    QStringList calls;
    // What loginEnabled reports. A test can set it directly to imitate a change made outside the
    // window.
    bool login = false;
    bool approval = false;
    // Empty means the login change succeeds; a text is the error handed back to the view, and
    // login then keeps its value.
    std::optional<QString> loginAnswer;
    // Starts true, the state the pin switch shows with nothing stored. togglePinned flips this
    // copy and not the stored value, so a test that writes the setting by hand has to set both.
    bool pinned = true;
    // Borrowed from the fixture. Several actions dereference it without a check, so it has to be
    // set before a view can call them.
    QSettings *settings = nullptr;

    // The lambdas capture this, so the Shell must stay at the same address and outlive the view
    // that received them. The fixture keeps it as a member for that reason.
    SettingsActions actions()
    {
        SettingsActions a;
        a.dark = [] { return true; };
        a.applyTheme = [this] { calls << QStringLiteral("applyTheme"); };
        a.syncTheme = [this] { calls << QStringLiteral("syncTheme"); };
        a.showSounds = [this] { calls << QStringLiteral("showSounds"); };
        // The view asks and the shell stores: this action, togglePinned, setAnchorKey and
        // setAnswerPermissions write the setting themselves, while applyTheme and syncTheme just
        // record the call.
        a.setWidget = [this](bool on) {
            calls << QStringLiteral("setWidget ") + (on ? QStringLiteral("on") : QStringLiteral("off"));
            settings->setValue(QStringLiteral("widgetEnabled"), on);
        };
        a.togglePinned = [this] {
            calls << QStringLiteral("togglePinned");
            pinned = !pinned;
            settings->setValue(QStringLiteral("pinned"), pinned);
        };
        a.setAnchorKey = [this](const QString &key) {
            calls << QStringLiteral("setAnchorKey ") + key;
            settings->setValue(QStringLiteral("anchor"), key);
        };
        a.setLoginItem = [this](bool on) {
            calls << QStringLiteral("setLoginItem ") + (on ? QStringLiteral("on") : QStringLiteral("off"));
            // With login true and an error set, a request for off leaves login true, so a view
            // that re-reads the state goes back to on.
            if (!loginAnswer)
                login = on;
            return loginAnswer;
        };
        a.loginEnabled = [this] { return login; };
        a.loginNeedsApproval = [this] { return approval; };
        a.openLoginItemsSettings = [this] { calls << QStringLiteral("openLoginItems"); };
        a.runSetupFromSettings = [this](bool update) {
            calls << QStringLiteral("runSetupFromSettings ") + (update ? QStringLiteral("update") : QStringLiteral("install"));
        };
        a.confirmUninstall = [this] { calls << QStringLiteral("confirmUninstall"); };
        a.setAnswerPermissions = [this](bool on) {
            calls << QStringLiteral("setAnswerPermissions ") + (on ? QStringLiteral("on") : QStringLiteral("off"));
            settings->setValue(QStringLiteral("answerPermissions"), on);
        };
        a.restartService = [this] { calls << QStringLiteral("restartService"); };
        return a;
    }
};

// Records each alert and answers at once with a fixed 1, so a check that raises one does not wait
// for a user.
class NoAlerts : public UpdateAlerts {
public:
    int run(const UpdateAlert &alert) override
    {
        shown.append(alert);
        return 1;
    }
    QList<UpdateAlert> shown;
};

// Builds a successful answer of the installer's status command. For example, installed with 5
// hooks and "chained" leads the view to "5 hook su 5 · la tua statusLine è mantenuta". A failing
// answer has another shape and is written out in its own data row.
QJsonObject status(bool installed, bool update, bool reachable, bool jq, int hooks, const QString &statusLine)
{
    QJsonObject json{{"ok", true},        {"installed", installed}, {"updateAvailable", update},
                     {"serviceReachable", reachable}, {"hooksRegistered", hooks}, {"statusLine", statusLine}};
    // A machine without jq is expressed by leaving the key out, not by a false or empty value.
    if (jq)
        json.insert(QStringLiteral("jq"), QStringLiteral("/usr/bin/jq"));
    return json;
}

} // namespace

// QtTest runs init before and cleanup after each test function and each data row, so every test
// starts from an empty store and a fresh installer. The private slots are the tests; a slot ending
// in _data fills the table for the test of the same name.
class SettingsViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Members are destroyed in reverse order of declaration: the sound controls built from this
    // store go before it, and the store goes before the directory that holds its file.
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<FakeSoundControls> m_sound;
    std::unique_ptr<FakeInstaller> m_installer;
    std::unique_ptr<Setup> m_setup;
    Shell m_shell;

    // Everything passed in is a borrowed pointer, so the view has to be destroyed before the
    // fixture's objects and before a model or checker of the test's own. Tests get this by
    // declaring those locals ahead of the view. A null model or checker is allowed.
    std::unique_ptr<SettingsView> makeView(bool cloud = false, Model *model = nullptr, UpdateChecker *updates = nullptr)
    {
        SettingsViewDeps deps;
        deps.settings = m_settings.get();
        deps.model = model;
        deps.setup = m_setup.get();
        deps.updates = updates;
        deps.sound = m_sound.get();
        deps.cloudAvailable = cloud;
        deps.actions = m_shell.actions();
        return std::make_unique<SettingsView>(std::move(deps));
    }

    // Shows the view and waits for the status run its showing starts: runs are serial, so once a
    // later run has answered, the view's own has landed too.
    void showAndSettle(SettingsView &view)
    {
        view.show();
        // A failed QVERIFY returns from this helper, not from the test that called it; the failure
        // is still recorded.
        QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
        bool done = false;
        // The value is ignored because the answer just marks this run's turn in the queue. A
        // failed status therefore settles the view as well, which the failing data row and the
        // test without Python depend on.
        m_setup->refresh([&](const std::optional<SetupStatus> &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // An ini file in the temporary directory keeps the tests away from the user's own settings
        // and starts without any key, which is what the checks of default values need.
        m_settings = std::make_unique<QSettings>(m_dir->filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        m_sound = std::make_unique<FakeSoundControls>(*m_settings);
        m_installer = std::make_unique<FakeInstaller>();
        m_setup = std::make_unique<Setup>();
        // Setup needs its script directory, home and interpreter before a view is shown, since
        // showing one starts a status run. The home is the temporary directory too, so it is not
        // the user's.
        m_setup->setResourcesDir(m_installer->resourcesDir());
        m_setup->setHome(m_dir->path());
        // The installer script is run by a real interpreter, so a working one has to be the
        // candidate here. pythonMissing replaces this list with a path that does not exist.
        m_setup->setPythonCandidates(QStringList{realPython()});
        // Assigning a new Shell clears the calls and answers of the previous test but keeps the
        // object's address. The pointer to the store is lost with it and has to be set again.
        m_shell = Shell();
        m_shell.settings = m_settings.get();
    }

    // Setup goes first, while the installer script and the directory it works with still exist.
    // The test's local view is already gone, as cleanup runs after the test function has returned.
    void cleanup()
    {
        m_setup.reset();
    }

    void windowShape()
    {
        auto view = makeView();
        QCOMPARE(view->windowTitle(), QStringLiteral("Impostazioni"));
        QCOMPARE(view->size(), QSize(480, 720));
        // Equal minimum and maximum sizes are what makes the window impossible to resize.
        QCOMPARE(view->minimumSize(), view->maximumSize());
        QVERIFY(!(view->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(view->windowFlags() & Qt::WindowCloseButtonHint);

        // The seven sections, top to bottom.
        view->show();
        // Positions can be read once the window is exposed; before that the layouts may not have
        // placed the sections.
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
        QStringList order;
        QList<QPair<int, QString>> sections;
        for (const QString &name : {QStringLiteral("appearanceSection"), QStringLiteral("startupSection"),
                                    QStringLiteral("soundsSection"), QStringLiteral("widgetSection"),
                                    QStringLiteral("phoneSection"), QStringLiteral("serviceSection")}) {
            QWidget *section = find<QWidget>(view.get(), name);
            QVERIFY(section);
            // mapTo gives the position in the window's own coordinates, so sections compare
            // correctly even if they have different parents. The pairs sort by this y first, and
            // the sorted names then spell the visual order.
            sections.append({section->mapTo(view.get(), QPoint()).y(), name});
        }
        std::sort(sections.begin(), sections.end());
        for (const auto &s : sections)
            order << s.second;
        QCOMPARE(order, (QStringList{"appearanceSection", "startupSection", "soundsSection", "widgetSection",
                                     "phoneSection", "serviceSection"}));
    }

    // Checks the grid by geometry alone. Cards are fetched in the order of PALETTES(), so a card
    // placed out of turn lands at the wrong x or y.
    void paletteGridHasFourColumnsInTableOrder()
    {
        auto view = makeView();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
        const QList<PaletteDef> &all = PALETTES();
        QList<PaletteCard *> cards;
        for (const PaletteDef &p : all)
            cards.append(find<PaletteCard>(view.get(), QStringLiteral("palette_") + p.id));
        for (int i = 0; i < cards.size(); ++i) {
            QVERIFY(cards[i]);
            const QPoint at = cards[i]->mapTo(view.get(), QPoint());
            // Integer division finds the start of the row: for card 6, (6 / 4) * 4 is 4, so its y
            // must equal that of card 4.
            const QPoint first = cards[(i / 4) * 4]->mapTo(view.get(), QPoint());
            QCOMPARE(at.y(), first.y()); // same row as the first of its four
            // The first card of a row has no left neighbour and is skipped. The others begin 10
            // pixels after the right edge of the card before: card 6 is measured from card 5.
            if (i % 4)
                QCOMPARE(at.x() - cards[i - 1]->mapTo(view.get(), QPoint()).x(), cards[i - 1]->width() + 10);
        }
        // Card 4 opens the second row, so its distance from card 0 is one card height plus the 12
        // pixel gap. This needs at least five palettes.
        QCOMPARE(cards[4]->mapTo(view.get(), QPoint()).y() - cards[0]->mapTo(view.get(), QPoint()).y(),
                 cards[0]->height() + 12);
        // With nothing stored, the default palette is the chosen one; the dark flag comes from the shell.
        for (PaletteCard *card : cards) {
            QCOMPARE(card->selected(), card->palette().id == QLatin1String("petrolio"));
            QVERIFY(card->dark());
        }
    }

    // The shell's applyTheme and syncTheme do not touch the store, so the theme and palette read
    // back here were written by the view. The theme click must lead to applyTheme and the palette
    // click to syncTheme, once each.
    void choosingThemeAndPalette()
    {
        auto view = makeView();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
        auto *segments = find<SettingsSegments>(view.get(), QStringLiteral("theme"));
        QCOMPARE(segments->value(), QStringLiteral("system"));
        QTest::mouseClick(segments->segment(QStringLiteral("light")), Qt::LeftButton);
        QCOMPARE(m_settings->value(QStringLiteral("theme")).toString(), QStringLiteral("light"));
        QCOMPARE(m_shell.calls, QStringList{QStringLiteral("applyTheme")});

        m_shell.calls.clear();
        auto *rosa = find<PaletteCard>(view.get(), QStringLiteral("palette_rosa"));
        QTest::mouseClick(rosa, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(m_settings->value(QStringLiteral("palette")).toString(), QStringLiteral("rosa"));
        QCOMPARE(m_shell.calls, QStringList{QStringLiteral("syncTheme")});
        QVERIFY(rosa->selected());
        // Choosing one card has to release the one selected before, here the default.
        QVERIFY(!find<PaletteCard>(view.get(), QStringLiteral("palette_petrolio"))->selected());
        // The controls take the new palette's accent.
        QCOMPARE(view->palette().color(QPalette::Highlight), toQColor(paletteDef(QStringLiteral("rosa")).accent(true)));
    }

    // Follows the switch through success, failure and an outside change. In all three the shell's
    // loginEnabled decides what is shown, not the click.
    void loginItem()
    {
        auto view = makeView();
        showAndSettle(*view);
        auto *toggle = find<QCheckBox>(view.get(), QStringLiteral("loginItem"));
        QVERIFY(!toggle->isChecked());
        QVERIFY(!shown(find<QWidget>(view.get(), QStringLiteral("loginApprovalNote"))));

        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(m_shell.calls, QStringList{QStringLiteral("setLoginItem on")});
        QVERIFY(toggle->isChecked()); // re-read: the shell says it is on now
        QVERIFY(!shown(find<QLabel>(view.get(), QStringLiteral("loginError"))));

        // A failing change: its text in red under the toggle, the state as the shell reads it.
        m_shell.loginAnswer = QStringLiteral("Non riesco a scrivere il file di avvio.");
        // This click asks for off. The shell returns the error and keeps login true, so the switch
        // must end up checked again although the click itself unchecked it.
        QTest::mouseClick(toggle, Qt::LeftButton);
        auto *error = find<QLabel>(view.get(), QStringLiteral("loginError"));
        QVERIFY(shown(error));
        QCOMPARE(error->text(), *m_shell.loginAnswer);
        QCOMPARE(error->palette().color(QPalette::WindowText), toQColor(StateColors::red, true));
        QVERIFY(toggle->isChecked());

        // Changed elsewhere while hidden: showing again reads it afresh.
        view->hide();
        m_shell.login = false;
        m_shell.approval = true;
        view->show();
        QVERIFY(!toggle->isChecked());
        QVERIFY(shown(find<QWidget>(view.get(), QStringLiteral("loginApprovalNote"))));
        QCOMPARE(find<QLabel>(view.get(), QStringLiteral("loginApprovalNote"))->text(),
                 platformText(SettingsTexts::loginApprovalNote));
        // The earlier clicks are still in the list, so the check looks for this entry instead of
        // comparing the whole list.
        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("loginApprovalOpen")), Qt::LeftButton);
        QVERIFY(m_shell.calls.contains(QStringLiteral("openLoginItems")));
    }

    void soundsSection()
    {
        auto view = makeView();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
        auto *toggle = find<QCheckBox>(view.get(), QStringLiteral("soundsEnabled"));
        auto *note = find<QLabel>(view.get(), QStringLiteral("soundsNote"));
        QVERIFY(toggle->isChecked());
        QCOMPARE(note->text(), QStringLiteral("Scegli eventi, suoni, voce, banner, promemoria, orari e filtri."));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!m_sound->prefs().enabled);
        // fromJson returns an optional, so stored is tested before its field is read. The live
        // preferences and the saved JSON are checked separately, because either could be updated
        // without the other.
        const auto stored = SoundPrefs::fromJson(m_settings->value(QStringLiteral("soundPrefs")).toByteArray());
        QVERIFY(stored && !stored->enabled);

        // The snooze goes to the sound controls and not through the window, so the note has to
        // follow by itself. The switch is still off at this point and the note reports the snooze
        // all the same. The end time depends on the clock, so just the start of the text is
        // compared.
        m_sound->snooze(30);
        QVERIFY(note->text().startsWith(QStringLiteral("Silenziati fino alle ")));
        m_sound->unsnooze();
        QCOMPARE(note->text(), QStringLiteral("Scegli eventi, suoni, voce, banner, promemoria, orari e filtri."));

        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("configureSounds")), Qt::LeftButton);
        QCOMPARE(m_shell.calls, QStringList{QStringLiteral("showSounds")});
    }

    void widgetSection()
    {
        auto view = makeView();
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
        auto *widget = find<QCheckBox>(view.get(), QStringLiteral("widgetEnabled"));
        auto *pinned = find<QCheckBox>(view.get(), QStringLiteral("pinned"));
        auto *anchor = find<QComboBox>(view.get(), QStringLiteral("anchor"));
        QVERIFY(widget->isChecked());
        QVERIFY(pinned->isChecked());
        // The entry's data is the key kept in the store; the item text is what the user reads.
        // Nothing is stored yet, so this is the default.
        QCOMPARE(anchor->currentData().toString(), QStringLiteral("free"));
        QStringList titles;
        for (int i = 0; i < anchor->count(); ++i)
            titles << anchor->itemText(i);
        QCOMPARE(titles, (QStringList{"Libero", "In alto a sinistra", "In alto a destra", "In basso a sinistra",
                                      "In basso a destra"}));

        QTest::mouseClick(widget, Qt::LeftButton);
        QTest::mouseClick(pinned, Qt::LeftButton);
        // setWidget carries the wanted state but togglePinned carries none, so the view must
        // compare with the stored pin before it calls. The steps below depend on that difference.
        QCOMPARE(m_shell.calls, (QStringList{"setWidget off", "togglePinned"}));
        QCOMPARE(m_settings->value(QStringLiteral("pinned")).toBool(), false);
        QVERIFY(!pinned->isChecked());

        // The pin changed elsewhere (the status menu) while the window showed the old state: the
        // click asks for what is already stored, so nothing toggles.
        m_shell.calls.clear();
        // Both are needed: the store is what the view compares with, and the shell's copy is what
        // a toggle would flip.
        m_shell.pinned = true;
        m_settings->setValue(QStringLiteral("pinned"), true);
        QTest::mouseClick(pinned, Qt::LeftButton);
        QVERIFY(m_shell.calls.isEmpty());
        QVERIFY(pinned->isChecked());

        // The anchor picker, through the keyboard as a user would.
        anchor->setFocus();
        // End jumps from the first entry to the last of the five, whose key is "br", and must
        // produce a single call rather than one for each entry passed over.
        QTest::keyClick(anchor, Qt::Key_End);
        QCOMPARE(m_shell.calls, QStringList{QStringLiteral("setAnchorKey br")});
        QCOMPARE(m_settings->value(QStringLiteral("anchor")).toString(), QStringLiteral("br"));

        // Written elsewhere: the window shows it when it is activated again.
        m_settings->setValue(QStringLiteral("widgetEnabled"), true);
        m_settings->setValue(QStringLiteral("anchor"), QStringLiteral("tl"));
        // Called directly in place of a real window activation, which a test platform may not
        // deliver reliably.
        view->syncFromSettings();
        QVERIFY(widget->isChecked());
        QCOMPARE(anchor->currentData().toString(), QStringLiteral("tl"));
    }

    void phoneSection_data()
    {
        QTest::addColumn<bool>("entitled");
        QTest::newRow("without the entitlement (always on Linux)") << false;
        QTest::newRow("with the entitlement") << true;
    }
    void phoneSection()
    {
        QFETCH(bool, entitled);
        // The flag reaches the view as cloudAvailable. The switch and its note are checked before
        // the window is shown, so they must be right as soon as the view is built.
        auto view = makeView(entitled);
        auto *toggle = find<QCheckBox>(view.get(), QStringLiteral("icloudPublish"));
        auto *note = find<QLabel>(view.get(), QStringLiteral("icloudNote"));
        // Never written: on.
        QVERIFY(toggle->isChecked());
        // Without the entitlement the switch still shows the default, on, but cannot be changed.
        QCOMPARE(toggle->isEnabled(), entitled);
        QCOMPARE(note->text(), platformText(entitled ? SettingsTexts::icloudOn : SettingsTexts::icloudOff));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
        // Qt ignores a click on a disabled button, so in the first row the key must stay absent.
        // In the second the click turns the default on into a stored false.
        QTest::mouseClick(toggle, Qt::LeftButton);
        // toString makes the comparison hold whether the store hands back a bool or the text read
        // from the ini file.
        if (entitled)
            QCOMPARE(m_settings->value(QStringLiteral("icloudPublish")).toString(), QStringLiteral("false"));
        else
            QVERIFY(!m_settings->contains(QStringLiteral("icloudPublish")));
    }

    void answerPermissionsSwitch()
    {
        auto view = makeView();
        auto *toggle = find<QCheckBox>(view.get(), QStringLiteral("answerPermissions"));
        auto *note = find<QLabel>(view.get(), QStringLiteral("answerPermissionsNote"));
        // Off until the user turns it on, and said in one sentence.
        QVERIFY(!toggle->isChecked());
        // Counting full stops is how the test holds the note to a single sentence.
        QCOMPARE(note->text().count(QLatin1Char('.')), 1);
        QVERIFY(note->text().contains(QStringLiteral("«Consenti» e «Rifiuta»")));
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));
        // Two clicks must ask for on and then off. Each request names the wanted state, so the
        // second one depends on the switch having really changed after the first.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(m_shell.calls, (QStringList{QStringLiteral("setAnswerPermissions on"),
                                             QStringLiteral("setAnswerPermissions off")}));
        // Written elsewhere, it is followed.
        m_settings->setValue(QStringLiteral("answerPermissions"), true);
        view->syncFromSettings();
        QVERIFY(toggle->isChecked());
    }

    void serviceSection_data()
    {
        // False removes the installer script before the view is built.
        QTest::addColumn<bool>("payload");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("note");     // empty: no installation block
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<bool>("jqNote");

        // The status answer is a good one on purpose: without an installer script the installation
        // block stays hidden whatever the answer would say.
        QTest::newRow("no installer in this copy") << false << status(true, false, true, true, 5, "chained") << QString()
                                                   << QStringList() << false;
        // The error text must not surface: the test body expects no installation block and no
        // service message for this row as well.
        QTest::newRow("status run failed") << true << QJsonObject{{"ok", false}, {"message", "rotto"}} << QString()
                                           << QStringList() << false;
        QTest::newRow("installed, chained status line")
            << true << status(true, false, true, true, 5, "chained")
            << "Installato da Varnel · 5 hook su 5 · la tua statusLine è mantenuta"
            << QStringList{"serviceRemove"} << false;
        // "ours" adds no remark about the status line, unlike "chained", so the text ends after
        // the hook count. The update flag adds a button beside the remove button, and the absent
        // jq key brings up the note.
        QTest::newRow("installed, own status line, update, no jq")
            << true << status(true, true, true, false, 3, "ours") << "Installato da Varnel · 3 hook su 5"
            << QStringList{"serviceUpdate", "serviceRemove"} << true;
        // Not installed but reachable means someone else set the service up. The next row differs
        // in the reachable flag and so gets the other text, with the same install button.
        QTest::newRow("manual service")
            << true << status(false, false, true, true, 0, "absent")
            << "Il servizio è già attivo con una configurazione manuale: Varnel non l'ha toccata."
            << QStringList{"serviceInstall"} << false;
        QTest::newRow("nothing installed")
            << true << status(false, false, false, false, 0, "absent")
            << "Il servizio e gli hook di Claude Code non sono installati: senza, la dashboard resta vuota."
            << QStringList{"serviceInstall"} << true;
    }
    void serviceSection()
    {
        QFETCH(bool, payload);
        QFETCH(QJsonObject, answer);
        QFETCH(QString, note);
        QFETCH(QStringList, buttons);
        QFETCH(bool, jqNote);
        if (!payload)
            m_installer->removeInstaller();
        // Prepared before the view is shown, because showing it starts the status run that reads
        // this answer.
        m_installer->answerJson(QStringLiteral("status"), answer);
        auto view = makeView();
        showAndSettle(*view);
        QVERIFY(shown(find<QWidget>(view.get(), QStringLiteral("serviceRestart"))));
        // The header does not follow the serviceReachable value in the answer. No model is passed
        // here, so it stays at unreachable in each row, even where the status says the service
        // answers.
        QCOMPARE(find<QLabel>(view.get(), QStringLiteral("serviceHeader"))->text(),
                 QStringLiteral("Servizio locale non raggiungibile"));
        QCOMPARE(shown(find<QWidget>(view.get(), QStringLiteral("serviceInstallation"))), !note.isEmpty());
        if (!note.isEmpty())
            QCOMPARE(find<QLabel>(view.get(), QStringLiteral("serviceInstallNote"))->text(), note);
        // The names are collected in the order of the list below, so the expected buttons in the
        // data rows must keep to it: update, remove, install.
        QStringList visible;
        for (const QString &name : {QStringLiteral("serviceUpdate"), QStringLiteral("serviceRemove"), QStringLiteral("serviceInstall")})
            if (shown(find<QWidget>(view.get(), name)))
                visible << name;
        QCOMPARE(visible, buttons);
        auto *jq = find<QLabel>(view.get(), QStringLiteral("serviceJqNote"));
        QCOMPARE(shown(jq), jqNote);
        // The text and colour are set even while the note is hidden, so they are compared in all
        // rows.
        QCOMPARE(jq->text(), platformText(SetupTexts::jqMissing));
        QCOMPARE(jq->palette().color(QPalette::WindowText), toQColor(StateColors::orange, true));
        QVERIFY(!shown(find<QWidget>(view.get(), QStringLiteral("servicePython"))));
        QVERIFY(!shown(find<QWidget>(view.get(), QStringLiteral("serviceBusy"))));
        QVERIFY(!shown(find<QWidget>(view.get(), QStringLiteral("serviceMessage"))));

        // Every button reaches the shell.
        for (const QString &name : buttons)
            QTest::mouseClick(find<QPushButton>(view.get(), name), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>(view.get(), QStringLiteral("serviceRestart")), Qt::LeftButton);
        QStringList expected;
        // Translates each button into its recorded call. Update and install share one action and
        // differ in its argument; removal goes to a confirmation first.
        for (const QString &name : buttons)
            expected << (name == QLatin1String("serviceUpdate")    ? "runSetupFromSettings update"
                         : name == QLatin1String("serviceRemove") ? "confirmUninstall"
                                                                  : "runSetupFromSettings install");
        expected << QStringLiteral("restartService");
        QCOMPARE(m_shell.calls, expected);
    }

    // Drives Setup directly instead of clicking the button, since the test's shell would just
    // record the click. What is checked is how the view follows Setup's signals and the status
    // read afterwards.
    void installationInProgress()
    {
        m_installer->answerJson(QStringLiteral("status"), status(false, false, false, true, 0, "absent"));
        m_installer->answerJson(QStringLiteral("install"), QJsonObject{{"ok", true}});
        auto view = makeView();
        showAndSettle(*view);
        auto *install = find<QPushButton>(view.get(), QStringLiteral("serviceInstall"));
        QVERIFY(install->isEnabled());

        // While the run is under way: buttons off, the progress indicator on.
        bool sawBusy = false;
        // Qt calls slots in the order they were connected, so a handler the view connected while
        // being built has run by the time this one looks. Passing the view as context drops the
        // connection together with it.
        connect(m_setup.get(), &Setup::busyChanged, view.get(), [&](bool busy) {
            // The signal also fires when the run ends, and then the expected state is the
            // opposite.
            if (!busy)
                return;
            sawBusy = true;
            QVERIFY(!install->isEnabled());
            QVERIFY(shown(find<QWidget>(view.get(), QStringLiteral("serviceBusy"))));
        });
        // Swapped after the view has settled on "not installed", so the new text can appear later
        // only if the status is read again after the installation.
        m_installer->answerJson(QStringLiteral("status"), status(true, false, true, true, 5, "chained"));
        // Created before install(), or the signal for the start of the run could be missed.
        QSignalSpy idle(m_setup.get(), &Setup::busyChanged);
        m_setup->install();
        // busy() alone could be false before the run has begun. Two signals, one for the start and
        // one for the end, show that it really took place.
        QTRY_VERIFY_WITH_TIMEOUT(!m_setup->busy() && idle.count() >= 2, kWait);
        QVERIFY(sawBusy);
        // Afterwards: the message, and the refreshed status line.
        auto *message = find<QLabel>(view.get(), QStringLiteral("serviceMessage"));
        QVERIFY(shown(message));
        QCOMPARE(message->text(), QStringLiteral("Installato. Il servizio è attivo."));
        QVERIFY(!shown(find<QWidget>(view.get(), QStringLiteral("serviceBusy"))));
        // The status is read again in a run of its own, so this text may arrive after the message
        // and has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(find<QLabel>(view.get(), QStringLiteral("serviceInstallNote"))->text(),
                                  QStringLiteral("Installato da Varnel · 5 hook su 5 · la tua statusLine è mantenuta"),
                                  kWait);
        QVERIFY(find<QPushButton>(view.get(), QStringLiteral("serviceRemove"))->isEnabled());
    }

    void pythonMissing()
    {
        // Replaced before the view exists, so the first status run already finds no interpreter.
        m_setup->setPythonCandidates(QStringList{m_dir->filePath(QStringLiteral("no-python-here"))});
        auto view = makeView();
        showAndSettle(*view);
        QTRY_VERIFY_WITH_TIMEOUT(m_setup->pythonMissing(), kWait);
        auto *button = find<QPushButton>(view.get(), QStringLiteral("servicePython"));
        QVERIFY(shown(button));
        QCOMPARE(button->text(), platformText(SetupTexts::settingsToolsButton));
        // No status: nothing about the installation.
        QVERIFY(!shown(find<QWidget>(view.get(), QStringLiteral("serviceInstallation"))));
    }

    void onlineHeader()
    {
        TestHttpServer server;
        // A minimal valid answer: no sessions and no limits are enough for the model to count as
        // online.
        server.respondWith(R"({"sessions":[],"limits":{"windows":[]},"now":0})");
        // The variable stays set for the rest of the process. The tests after this one build no
        // Model.
        qputenv("VARNEL_BASE", server.base().toUtf8());
        Model model;
        auto view = makeView(false, &model);
        auto *header = find<QLabel>(view.get(), QStringLiteral("serviceHeader"));
        QCOMPARE(header->text(), QStringLiteral("Servizio locale non raggiungibile"));
        // The spy must exist before refresh() so that the change is not missed; wait() runs the
        // event loop and returns false on timeout.
        QSignalSpy online(&model, &Model::onlineChanged);
        model.refresh();
        QVERIFY(online.wait(kWait));
        QVERIFY(model.online());
        QCOMPARE(header->text(), QStringLiteral("Servizio locale attivo (127.0.0.1:7676)"));
    }

    void lastCheckInTheLocalesShortDate_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // Day 16 cannot be a month, so swapped parts would show. The hour 15 tells the 24-hour
        // style from the 12-hour one, which gives 3:42 PM.
        QTest::newRow("Italian") << "it_IT" << "Ultimo controllo: 16/12/26, 15:42.";
        QTest::newRow("German") << "de_DE" << "Ultimo controllo: 16.12.26, 15:42.";
        QTest::newRow("American") << "en_US" << "Ultimo controllo: 12/16/26, 3:42 PM.";
    }
    void lastCheckInTheLocalesShortDate()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // Local time, so that no time zone conversion can move 15:42 on the machine running the
        // test. The locale is passed in explicitly, which makes the result independent of the
        // system's.
        const QDateTime when(QDate(2026, 12, 16), QTime(15, 42), Qt::LocalTime);
        QCOMPARE(UpdateSection::lastCheckText(when, QLocale(locale)), expected);
    }

    void updateSection()
    {
        // The alerts, opener and server are declared before the checker and the view, so they
        // outlive both.
        NoAlerts alerts;
        FakeUrlOpener opener;
        // A server that accepts the connection and never answers: a check stays in flight.
        QTcpServer silent;
        // Without a port argument the system picks a free one, which is why serverPort() is read
        // after listen().
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        UpdateChecker::Options options;
        options.config.feed = QUrl(QStringLiteral("https://127.0.0.1:%1/varnel/latest.json").arg(silent.serverPort()));
        options.config.hosts = {QStringLiteral("varnel.app")};
        options.current = QStringLiteral("1.2.0");
        // Ten minutes, far longer than the test, so the check in flight is ended by the test and
        // not by the timeout.
        options.requestTimeoutMs = 600000;
        UpdateChecker checker(*m_settings, alerts, opener, options);
        auto view = makeView(false, nullptr, &checker);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get(), 30000));

        auto *version = find<QLabel>(view.get(), QStringLiteral("updateVersion"));
        auto *check = find<QPushButton>(view.get(), QStringLiteral("updateCheck"));
        auto *download = find<QPushButton>(view.get(), QStringLiteral("updateDownload"));
        auto *message = find<QLabel>(view.get(), QStringLiteral("updateMessage"));
        // Several labels share this name, so they are collected with findChildren, and hidden ones
        // are left out. It looks them up afresh on each call because the set of notes changes with
        // each result.
        auto notes = [&] {
            QStringList texts;
            for (QLabel *label : view->findChildren<QLabel *>(QStringLiteral("updateNote")))
                if (shown(label))
                    texts << label->text();
            return texts;
        };
        // Nothing checked yet: version and buttons only.
        QCOMPARE(version->text(), QStringLiteral("Versione 1.2.0"));
        QVERIFY(notes().isEmpty());
        QVERIFY(!shown(download));
        QVERIFY(!shown(message));
        QVERIFY(shown(check) && check->isEnabled());

        // A check in flight.
        QTest::mouseClick(check, Qt::LeftButton);
        // Checked right after the click, without running the event loop, so the button must be
        // disabled before any network reply could arrive.
        QVERIFY(checker.checking());
        QVERIFY(!check->isEnabled());
        QVERIFY(shown(find<QWidget>(view.get(), QStringLiteral("updateProgress"))));

        // It fails: the message under the toggle.
        checker.finish(false, std::nullopt, true);
        QVERIFY(check->isEnabled());
        QVERIFY(!shown(find<QWidget>(view.get(), QStringLiteral("updateProgress"))));
        QVERIFY(shown(message));
        QCOMPARE(message->text(),
                 QStringLiteral("Non riesco a controllare gli aggiornamenti. Verifica la connessione e riprova."));

        // A newer version: its line and notes, "Scarica", no repeated message.
        UpdateInfo info{QStringLiteral("1.4.0"), QUrl(QStringLiteral("https://varnel.app/Varnel-1.4.0.dmg")),
                        {QStringLiteral("Più veloce"), QStringLiteral("Nuovi suoni")}};
        checker.finish(true, info, false);
        // One line for the version and one for each release note with a bullet in front: two notes
        // give three texts, in this order.
        QCOMPARE(notes(), (QStringList{"Disponibile la 1.4.0.", "• Più veloce", "• Nuovi suoni"}));
        QVERIFY(shown(download));
        QVERIFY(!shown(message));
        QTest::mouseClick(download, Qt::LeftButton);
        // The opener records the address instead of starting a browser.
        QCOMPARE(opener.opened, QList<QUrl>{info.url});

        // Up to date: the last check's time instead.
        checker.finish(true, UpdateInfo{QStringLiteral("1.2.0"), info.url, {}}, false);
        QCOMPARE(notes().size(), 1);
        QVERIFY(notes().first().startsWith(QStringLiteral("Ultimo controllo: ")));
        QVERIFY(notes().first().endsWith(QLatin1Char('.')));
        QVERIFY(!shown(download));
        QVERIFY(shown(message));
        QCOMPARE(message->text(), QStringLiteral("Hai l'ultima versione (1.2.0)."));

        // The daily check toggle writes the setting.
        auto *autoCheck = find<QCheckBox>(view.get(), QStringLiteral("updateAutoCheck"));
        QVERIFY(autoCheck->isChecked());
        // On by default, so one click turns it off. Both the checker's own answer and the stored
        // value must agree.
        QTest::mouseClick(autoCheck, Qt::LeftButton);
        QVERIFY(!checker.autoCheck());
        QCOMPARE(m_settings->value(UpdateChecker::kAutoCheckKey).toString(), QStringLiteral("false"));
    }
};

// Creates the QApplication the widgets need and runs the private slots in order. The moc include
// has to follow in this file because the Q_OBJECT class is defined here and not in a header.
QTEST_MAIN(SettingsViewTest)
#include "tst_settings_view.moc"
