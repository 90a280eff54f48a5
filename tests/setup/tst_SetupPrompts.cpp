// The setup prompts, driven like a user would: the message boxes are found among the top-level
// windows and their buttons clicked. Each path of the flow is one row; the continuation is
// counted on every one of them.
#include "FakeInstaller.h"

#include "app/SetupPrompts.h"
#include "setup/Setup.h"
#include "setup/SetupTexts.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWait = 60000; // a cap for slow machines, not a measurement

// One expected message box and the way to leave it. Texts are compared in full, buttons as a set
// whose order does not matter, with mnemonic ampersands removed first.
struct Dialog {
    QString text;
    QString informative; // "*" leaves it unchecked
    QStringList buttons;
    QString click;       // a button's text, "OK" for the standard button, "Escape" for the key
};
using Dialogs = QList<Dialog>;

// The two intros are spelled out here, so a change of wording in the prompts has to be repeated in
// them. They end in a blank line because the bullets follow directly.
const QString kInstallIntro = QStringLiteral(
    "Per leggere le tue chat serve un piccolo servizio locale e alcuni hook di Claude Code. Verrà fatto questo:\n\n");
const QString kUpdateIntro = QStringLiteral("C'è una versione nuova del servizio incluso nell'app. Cambierà:\n\n");

// Taken from the product's own texts, unlike the intros, and appended straight after the last
// bullet.
QString closing()
{
    return platformText(SetupTexts::confirmClosing);
}

// The hash is what ties an update offer to one payload: the rows store "h0" or "h1" as already
// offered and compare it with the "h1" reported here.
QJsonObject status(bool installed, bool update, bool reachable, const QString &hash = QStringLiteral("h1"))
{
    return QJsonObject{{"ok", true},           {"installed", installed}, {"updateAvailable", update},
                       {"serviceReachable", reachable}, {"bundledHash", hash}};
}

// The "warnings" key is left out when there are none, so the prompts also meet replies without it.
// The same shape serves as an install reply, with an empty list of changes.
QJsonObject plan(const QStringList &changes, const QStringList &warnings = {})
{
    QJsonObject json{{"ok", true}, {"changes", QJsonArray::fromStringList(changes)}};
    if (!warnings.isEmpty())
        json.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
    return json;
}

// Skips hidden boxes, since one that was just answered may still exist for a moment before it is
// deleted. Null when no box is showing.
QMessageBox *visibleBox()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Button texts can carry a keyboard mnemonic, so "&Installa" has to compare equal to "Installa".
// Every ampersand goes, including one meant literally.
QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

QStringList buttonTexts(QMessageBox *box)
{
    QStringList texts;
    for (QAbstractButton *button : box->buttons())
        texts.append(plain(button->text()));
    // Sorted because the order in which a message box returns its buttons is not part of what is
    // tested.
    texts.sort();
    return texts;
}

} // namespace

// Qt Test stores row values as variants, so both types must be known to the meta-type system
// before they can be a column or be fetched.
Q_DECLARE_METATYPE(Dialog)
Q_DECLARE_METATYPE(Dialogs)

class SetupPromptsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase() { qputenv("PATH", m_oldPath); }
    void init();
    void cleanup();

    void flows_data();
    void flows();
    void confirmUninstall_data();
    void confirmUninstall();
    void installerTextIsNotMarkup();

private:
    // Answers `dialogs` in turn, checking each; false (with a test failure) when one is missing.
    bool answer(const Dialogs &dialogs, QWidget *parent, const int *continuations);
    // The installer's commands so far, once every queued run has reported back.
    QStringList settledCommands();

    // Lives as long as the test object, because PATH points into it from initTestCase() on. The
    // objects below are rebuilt for every row.
    QTemporaryDir m_bin;
    QByteArray m_oldPath;
    std::unique_ptr<FakeInstaller> m_fake;
    std::unique_ptr<Setup> m_setup;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<QWidget> m_main;
};

void SetupPromptsTest::initTestCase()
{
    // A stand-in for the system's package installer request, so nothing real is asked for.
    QFile recorder(m_bin.path() + QStringLiteral("/dbus-send"));
    QVERIFY(recorder.open(QIODevice::WriteOnly));
    // The log is placed beside the script, where flows() looks for it and init() deletes it.
    recorder.write("#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/dbus-send.log\"\n");
    recorder.close();
    // A PATH lookup passes over files that are not executable, and would then go on to the
    // system's real program.
    recorder.setPermissions(recorder.permissions() | QFileDevice::ExeOwner);
    m_oldPath = qgetenv("PATH");
    // Put in front so that this dbus-send is found first; the old folders stay, since the runner
    // still has to find a working Python.
    qputenv("PATH", m_bin.path().toUtf8() + ':' + m_oldPath);
}

void SetupPromptsTest::init()
{
    // The folder is shared by all rows, so a log left by a row that asked for the tools would fail
    // the next row that must not.
    QFile::remove(m_bin.path() + QStringLiteral("/dbus-send.log"));
    m_fake = std::make_unique<FakeInstaller>();
    m_setup = std::make_unique<Setup>();
    m_setup->setResourcesDir(m_fake->resourcesDir());
    m_setup->setHome(m_fake->root() + QStringLiteral("/home"));
    // A settings file inside the temporary root starts every row without keys and leaves the
    // user's real settings alone.
    m_settings = std::make_unique<QSettings>(m_fake->root() + QStringLiteral("/settings.ini"), QSettings::IniFormat);
    m_main = std::make_unique<QWidget>();
    m_main->setWindowTitle(QStringLiteral("Varnel"));
    m_main->resize(600, 400);
    m_main->show();
    // The prompts attach window-modal boxes to this window, so it should be on screen before a row
    // starts one.
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get(), 30000));
}

// Runs after failed rows too, when a box may still be open. Boxes are closed while their parent
// exists, and the loop repeats because closing one may bring up another. The fake installer goes
// last: its folder holds the script the runner uses and the settings file, which QSettings may
// still write to while being destroyed.
void SetupPromptsTest::cleanup()
{
    while (QMessageBox *box = visibleBox())
        box->close();
    m_main.reset();
    m_settings.reset();
    m_setup.reset();
    m_fake.reset();
}

// An empty list succeeds at once; that no box appeared is for the caller to check afterwards.
bool SetupPromptsTest::answer(const Dialogs &dialogs, QWidget *parent, const int *continuations)
{
    for (const Dialog &dialog : dialogs) {
        // The box may delete itself after the click. A QPointer turns null when that happens,
        // where a plain pointer would be left dangling.
        QPointer<QMessageBox> box;
        if (!QTest::qWaitFor([&] { return (box = visibleBox()) != nullptr; }, kWait)) {
            qWarning("no dialog \"%s\"", qPrintable(dialog.text));
            return false;
        }
        // QCOMPARE leaves its function with a bare return, which does not compile in a function
        // that returns bool. The lambda gives it a void function to leave, and the recorded
        // failure is checked right after.
        [&] {
            QCOMPARE(box->parentWidget(), parent);
            QCOMPARE(box->windowModality(), Qt::WindowModal);
            QCOMPARE(box->text(), dialog.text);
            if (dialog.informative != QLatin1String("*"))
                QCOMPARE(box->informativeText(), dialog.informative);
            QStringList expected = dialog.buttons;
            expected.sort();
            QCOMPARE(buttonTexts(box), expected);
            // The continuation has to wait for the user, so its count must still be zero while any
            // box of the flow is open.
            if (continuations)
                QCOMPARE(*continuations, 0);
        }();
        if (QTest::currentTestFailed())
            return false;
        // Goes through the box's own keyboard handling, which tests that closing without choosing
        // a button counts as a refusal.
        if (dialog.click == QLatin1String("Escape")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (dialog.click == QLatin1String("OK")) {
            // Fetched by its standard id, so the click does not depend on the label.
            box->button(QMessageBox::Ok)->click();
        } else {
            QAbstractButton *target = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                if (plain(button->text()) == dialog.click)
                    target = button;
            }
            if (!target) {
                qWarning("no button \"%s\"", qPrintable(dialog.click));
                return false;
            }
            target->click();
        }
        // Waits for this box to go before looking for the next one; otherwise visibleBox() could
        // return the same box and check it against the wrong entry. It may be deleted or only
        // hidden, and both count.
        if (!QTest::qWaitFor([&] { return !box || !box->isVisible(); }, kWait))
            return false;
    }
    return true;
}

// Adds a dry run of its own as an end marker and then takes it out of the result. With status and
// a dry run expected, the log reads status, dry run, dry run, and the first two are returned.
QStringList SetupPromptsTest::settledCommands()
{
    // The serial queue answers in order: once this dry run is back, everything before it is.
    bool done = false;
    m_setup->plan([&done](const SetupOutput &) { done = true; });
    // A text that no row expects makes the comparison fail with a readable reason.
    if (!QTest::qWaitFor([&] { return done; }, kWait))
        return {QStringLiteral("<queue stuck>")};
    QStringList commands = m_fake->commands();
    // The marker is in the log only if the script really ran. Without a payload or a usable Python
    // the callback still comes but nothing is logged, so there may be nothing to remove, and
    // last() must not be called on an empty list.
    if (m_setup->available() && !commands.isEmpty() && commands.last() == QLatin1String("install --dry-run"))
        commands.removeLast();
    return commands;
}

// The values of each row follow the order of the columns. `entry` picks the function to call,
// `commands` is the exact list of installer runs expected, and `askedBefore` and `askedAfter` are
// the stored hash before and after, null for an absent key. An empty status answer leaves that
// command unscripted, while an empty plan answer makes the dry run print nothing.
void SetupPromptsTest::flows_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("payload");
    QTest::addColumn<bool>("python");
    QTest::addColumn<QJsonObject>("statusAnswer");
    QTest::addColumn<QJsonObject>("planAnswer");
    QTest::addColumn<QJsonObject>("installAnswer");
    QTest::addColumn<QString>("askedBefore");
    QTest::addColumn<Dialogs>("dialogs");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("askedAfter");
    QTest::addColumn<bool>("toolsRequested");

    const QJsonObject ok{{"ok", true}};
    const QJsonObject failed{{"ok", false}, {"message", "Stato illeggibile"}};
    const QString none; // a null QString: the key is absent
    const QString installQ = QStringLiteral("Installare il servizio di Varnel?");
    const QString updateQ = QStringLiteral("Aggiornare il servizio di Varnel?");
    const QStringList installButtons{QStringLiteral("Installa"), QStringLiteral("Non ora")};
    const QStringList updateButtons{QStringLiteral("Aggiorna"), QStringLiteral("Non ora")};
    const QStringList twoChanges{QStringLiteral("Copia il servizio in ~/.claude/tavrin/bin"),
                                 QStringLiteral("Aggiunge 8 hook a ~/.claude/settings.json")};
    const QString twoBullets = QStringLiteral("• Copia il servizio in ~/.claude/tavrin/bin\n"
                                              "• Aggiunge 8 hook a ~/.claude/settings.json");
    // The trailing underscore keeps the name apart from the status() function, which the rows
    // below also call.
    const QString status_ = QStringLiteral("status");
    const QString dry = QStringLiteral("install --dry-run");
    const QString install = QStringLiteral("install");

    // The offer made at launch stays silent when it has nothing to ask, but the continuation must
    // still run once in each of these rows.
    QTest::newRow("offer: no payload")
        << "offer" << false << true << QJsonObject() << QJsonObject() << QJsonObject() << none << Dialogs{}
        << QStringList{} << none << false;
    QTest::newRow("offer: status run fails")
        << "offer" << true << true << failed << QJsonObject() << QJsonObject() << none << Dialogs{}
        << QStringList{status_} << none << false;
    // The scripted status is never read: the only interpreter offered claims to be 3.8, so no
    // command is logged. At launch this is silent, while the "ask" rows show a box for it.
    QTest::newRow("offer: status run has no Python")
        << "offer" << true << false << ok << QJsonObject() << QJsonObject() << none << Dialogs{} << QStringList{}
        << none << false;
    QTest::newRow("offer: installed and current")
        << "offer" << true << true << status(true, false, true) << QJsonObject() << QJsonObject() << none
        << Dialogs{} << QStringList{status_} << none << false;
    // Reported and stored hash are both "h1", so the flow stops after the status and does not even
    // make a dry run.
    QTest::newRow("offer: this payload's update was offered already")
        << "offer" << true << true << status(true, true, true) << plan(twoChanges) << ok << QStringLiteral("h1")
        << Dialogs{} << QStringList{status_} << QStringLiteral("h1") << false;
    // Stored "h0" differs from the reported "h1", so the question is asked. Declining it still
    // stores "h1", and the same payload is not offered again.
    QTest::newRow("offer: a new payload's update, not now")
        << "offer" << true << true << status(true, true, true) << plan({QStringLiteral("Sostituisce il servizio")})
        << ok << QStringLiteral("h0")
        << Dialogs{{updateQ, kUpdateIntro + QStringLiteral("• Sostituisce il servizio") + closing(), updateButtons,
                    QStringLiteral("Non ora")}}
        << QStringList{status_, dry} << QStringLiteral("h1") << false;
    QTest::newRow("offer: update accepted")
        << "offer" << true << true << status(true, true, false) << plan(twoChanges) << ok << none
        << Dialogs{{updateQ, kUpdateIntro + twoBullets + closing(), updateButtons, QStringLiteral("Aggiorna")}}
        << QStringList{status_, dry, install, status_} << QStringLiteral("h1") << false;
    // Not installed by this installer, yet something answers: the flow leaves it alone after the
    // status.
    QTest::newRow("offer: a service installed some other way")
        << "offer" << true << true << status(false, false, true) << plan(twoChanges) << ok << none << Dialogs{}
        << QStringList{status_} << none << false;
    // A clean success shows no second box, and the offer of a first installation stores no hash,
    // so the key stays absent.
    QTest::newRow("offer: install, clean success")
        << "offer" << true << true << status(false, false, false) << plan(twoChanges) << ok << none
        << Dialogs{{installQ, kInstallIntro + twoBullets + closing(), installButtons, QStringLiteral("Installa")}}
        << QStringList{status_, dry, install, status_} << none << false;
    // The two warning lists are shown apart. Those of the dry run follow the closing text, one per
    // line with a sign in front; those of the installation get a box of their own, separated by a
    // blank line. "claude non trovato" is only in the first list and so does not come back in the
    // second box.
    QTest::newRow("offer: install with warnings")
        << "offer" << true << true << status(false, false, false)
        << plan(twoChanges, {QStringLiteral("jq manca"), QStringLiteral("claude non trovato")})
        << plan({}, {QStringLiteral("jq manca"), QStringLiteral("Servizio lento ad avviarsi")}) << none
        << Dialogs{{installQ,
                    kInstallIntro + twoBullets + closing()
                        + QStringLiteral("\n\n\u26A0\uFE0E jq manca\n\u26A0\uFE0E claude non trovato"),
                    installButtons, QStringLiteral("Installa")},
                   {QStringLiteral("Installato, con un avviso"),
                    QStringLiteral("jq manca\n\nServizio lento ad avviarsi"), {QStringLiteral("OK")},
                    QStringLiteral("OK")}}
        << QStringList{status_, dry, install, status_} << none << false;
    // The status is read again after a failed installation as well. The question's details are
    // covered by other rows and left unchecked here.
    QTest::newRow("offer: install fails")
        << "offer" << true << true << status(false, false, false) << plan(twoChanges)
        << QJsonObject{{"ok", false}, {"message", "Disco pieno"}} << none
        << Dialogs{{installQ, QStringLiteral("*"), installButtons, QStringLiteral("Installa")},
                   {QStringLiteral("Installazione non riuscita"), QStringLiteral("Disco pieno"),
                    {QStringLiteral("OK")}, QStringLiteral("OK")}}
        << QStringList{status_, dry, install, status_} << none << false;
    QTest::newRow("offer: confirmation closed with Escape")
        << "offer" << true << true << status(false, false, false) << plan(twoChanges) << ok << none
        << Dialogs{{installQ, QStringLiteral("*"), installButtons, QStringLiteral("Escape")}}
        << QStringList{status_, dry} << none << false;
    // This entry skips the status and begins with the dry run. With no changes to list, the
    // closing text follows the intro directly, and the question is still put.
    QTest::newRow("ask: a dry run without changes still asks")
        << "ask-install" << true << true << QJsonObject() << ok << ok << none
        << Dialogs{{installQ, kInstallIntro + closing(), installButtons, QStringLiteral("Non ora")}}
        << QStringList{dry} << none << false;
    QTest::newRow("ask: the dry run fails")
        << "ask-install" << true << true << QJsonObject() << QJsonObject{{"ok", false}, {"message", "Impostazioni illeggibili"}}
        << ok << none
        << Dialogs{{QStringLiteral("Non posso installare il servizio"), QStringLiteral("Impostazioni illeggibili"),
                    {QStringLiteral("Chiudi")}, QStringLiteral("Chiudi")}}
        << QStringList{dry} << none << false;
    // The dry run prints nothing, so there is no JSON to take a message from. The expected text
    // ends in a space, which counts in the comparison, and the heading speaks of installing even
    // though an update was asked for.
    QTest::newRow("ask: a dry run without JSON")
        << "ask-update" << true << true << QJsonObject() << QJsonObject() << ok << none
        << Dialogs{{QStringLiteral("Non posso installare il servizio"),
                    QStringLiteral("L'installer non ha risposto come previsto. "), {QStringLiteral("Chiudi")},
                    QStringLiteral("Chiudi")}}
        << QStringList{dry} << none << false;
    // The question is replaced by the box about Python, no installer command runs, and the button
    // must lead to a dbus-send call.
    QTest::newRow("ask: no Python, install it")
        << "ask-install" << true << false << QJsonObject() << ok << ok << none
        << Dialogs{{QStringLiteral("Serve Python 3"), platformText(SetupTexts::noPython),
                    {platformText(SetupTexts::installToolsButton), QStringLiteral("Chiudi")},
                    platformText(SetupTexts::installToolsButton)}}
        << QStringList{} << none << true;
    QTest::newRow("ask: no Python, close")
        << "ask-update" << true << false << QJsonObject() << ok << ok << none
        << Dialogs{{QStringLiteral("Serve Python 3"), platformText(SetupTexts::noPython),
                    {platformText(SetupTexts::installToolsButton), QStringLiteral("Chiudi")}, QStringLiteral("Chiudi")}}
        << QStringList{} << none << false;
    QTest::newRow("settings: install")
        << "settings-install" << true << true << status(false, false, false) << plan(twoChanges) << ok << none
        << Dialogs{{installQ, kInstallIntro + twoBullets + closing(), installButtons, QStringLiteral("Installa")}}
        << QStringList{dry, install, status_} << none << false;
    // A stored "h1" silences the offer at launch but not a request made from the settings;
    // declining leaves the stored value as it was.
    QTest::newRow("settings: update, whatever was offered at launch")
        << "settings-update" << true << true << status(true, true, true) << plan(twoChanges) << ok
        << QStringLiteral("h1")
        << Dialogs{{updateQ, kUpdateIntro + twoBullets + closing(), updateButtons, QStringLiteral("Non ora")}}
        << QStringList{dry} << QStringLiteral("h1") << false;
}

void SetupPromptsTest::flows()
{
    QFETCH(QString, entry);
    QFETCH(bool, payload);
    QFETCH(bool, python);
    QFETCH(QJsonObject, statusAnswer);
    QFETCH(QJsonObject, planAnswer);
    QFETCH(QJsonObject, installAnswer);
    QFETCH(QString, askedBefore);
    QFETCH(Dialogs, dialogs);
    QFETCH(QStringList, commands);
    QFETCH(QString, askedAfter);
    QFETCH(bool, toolsRequested);

    if (!payload)
        m_fake->removeInstaller();
    // The list replaces the runner's candidates with this single one, so there is no newer Python
    // to fall back on.
    if (!python)
        m_setup->setPythonCandidates(QStringList{m_fake->writePython38(QStringLiteral("py38"))});
    if (!statusAnswer.isEmpty())
        m_fake->answerJson(QStringLiteral("status"), statusAnswer);
    if (!planAnswer.isEmpty())
        m_fake->answerJson(QStringLiteral("install --dry-run"), planAnswer);
    else
        m_fake->answer(QStringLiteral("install --dry-run"), QByteArray());
    m_fake->answerJson(QStringLiteral("install"), installAnswer);
    const QString key = QString::fromLatin1(SetupPrompts::kUpdateAskedKey);
    // Tests for null and not for empty, since a null string stands for a key that is absent.
    if (!askedBefore.isNull())
        m_settings->setValue(key, askedBefore);

    int continuations = 0;
    auto then = [&continuations] { ++continuations; };
    // The settings entry point takes no continuation, so for those rows the count must stay at
    // zero.
    const bool counted = !entry.startsWith(QLatin1String("settings"));
    if (entry == QLatin1String("offer"))
        SetupPrompts::offerSetup(m_main.get(), *m_setup, *m_settings, then);
    else if (entry == QLatin1String("ask-install"))
        SetupPrompts::askSetup(m_main.get(), *m_setup, false, then);
    else if (entry == QLatin1String("ask-update"))
        SetupPrompts::askSetup(m_main.get(), *m_setup, true, then);
    else
        SetupPrompts::runSetupFromSettings(m_main.get(), *m_setup, entry == QLatin1String("settings-update"));

    QVERIFY(answer(dialogs, m_main.get(), counted ? &continuations : nullptr));
    if (counted)
        QVERIFY(QTest::qWaitFor([&] { return continuations > 0; }, kWait));
    // Without a continuation to wait for, the end of an installation shows in the runner.
    if (commands.contains(QStringLiteral("install")))
        QVERIFY(QTest::qWaitFor([&] { return m_setup->message() && !m_setup->busy(); }, kWait));
    QCOMPARE(settledCommands(), commands);
    // Lets events that are already queued run first, so that a second continuation or a stray box
    // shows up in the checks below.
    QCoreApplication::processEvents();
    QCOMPARE(continuations, counted ? 1 : 0);
    QVERIFY(!visibleBox());
    QCOMPARE(m_settings->value(key).toString(), askedAfter);
    // An absent key reads as an empty string, so the value alone could not tell it from a key
    // stored empty.
    QCOMPARE(m_settings->contains(key), !askedAfter.isNull());
    // The request for the tools goes out from a program started and left to run: it is waited for.
    const QString toolsLog = m_bin.path() + QStringLiteral("/dbus-send.log");
    if (toolsRequested)
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(toolsLog); }, kWait), "the tools were not asked for");
    else
        QVERIFY2(!QFile::exists(toolsLog), "the tools were asked for");
    if (commands.contains(QStringLiteral("install"))) {
        // The runner's own outcome is there for the settings window, dialog or not.
        QVERIFY(!m_setup->busy());
        QVERIFY(m_setup->message());
    }
}

// A settings window, when there is one, must be the parent of the box. Without one the main window
// takes its place, and either way Escape has to act like "Annulla".
void SetupPromptsTest::confirmUninstall_data()
{
    QTest::addColumn<bool>("settingsWindow");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("on the settings window, remove") << true << "Rimuovi"
                                                    << QStringList{QStringLiteral("uninstall"), QStringLiteral("status")};
    QTest::newRow("on the settings window, cancel") << true << "Annulla" << QStringList{};
    QTest::newRow("no settings window yet: on the main window") << false << "Rimuovi"
                                                                << QStringList{QStringLiteral("uninstall"), QStringLiteral("status")};
    QTest::newRow("closed with Escape") << false << "Escape" << QStringList{};
}

void SetupPromptsTest::confirmUninstall()
{
    QFETCH(bool, settingsWindow);
    QFETCH(QString, click);
    QFETCH(QStringList, commands);
    m_fake->answerJson(QStringLiteral("uninstall"), QJsonObject{{"ok", true}});
    // The runner reads the status again after an uninstall, so that command needs a reply too.
    m_fake->answerJson(QStringLiteral("status"), status(false, false, false));
    std::unique_ptr<QWidget> settings;
    if (settingsWindow) {
        settings = std::make_unique<QWidget>();
        settings->setWindowTitle(QStringLiteral("Impostazioni"));
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get(), 30000));
    }
    // Without a settings window the first argument is null, which is the case where the box has to
    // fall back to the main window.
    SetupPrompts::confirmUninstall(settings.get(), m_main.get(), *m_setup);
    QVERIFY(answer({{QStringLiteral("Rimuovere il servizio di Varnel?"),
                     QStringLiteral("Spengo il servizio, tolgo gli hook e la statusLine di Varnel da "
                                    "~/.claude/settings.json (rimetto la tua di prima) e cancello i file copiati. La "
                                    "dashboard smetterà di vedere le chat. I dati restano in ~/.claude/tavrin."),
                     {QStringLiteral("Rimuovi"), QStringLiteral("Annulla")}, click}},
                   settingsWindow ? settings.get() : m_main.get(), nullptr));
    // After a refusal no run starts and no message is set, so waiting for one would only end in a
    // timeout.
    if (!commands.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return m_setup->message() && !m_setup->busy(); }, kWait));
        QCOMPARE(m_setup->message(), std::optional<QString>(platformText(SetupTexts::removed)));
    }
    // For the rows that refuse, the marker run is the only one logged, and the list is empty once
    // it is removed.
    QCOMPARE(settledCommands(), commands);
    QVERIFY(!visibleBox());
}

// Installer text can hold anything, including angle brackets from paths or messages. It has to
// appear as written and not be rendered as bold or italic.
void SetupPromptsTest::installerTextIsNotMarkup()
{
    m_fake->answerJson(QStringLiteral("install --dry-run"), plan({QStringLiteral("<b>grassetto</b> & <i>co</i>")}));
    int continuations = 0;
    SetupPrompts::askSetup(m_main.get(), *m_setup, false, [&continuations] { ++continuations; });
    QMessageBox *box = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (box = visibleBox()) != nullptr; }, kWait));
    // This is the object name Qt gives the label inside a message box; the box itself has no
    // accessor for it.
    auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    QVERIFY(label);
    // The format is checked as well as the text, because a label returns its source string
    // unchanged even when it draws it as rich text.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(label->text().contains(QStringLiteral("• <b>grassetto</b> & <i>co</i>")));
    QTest::keyClick(box, Qt::Key_Escape);
    // Also keeps the counter alive until the callback that refers to it has run.
    QVERIFY(QTest::qWaitFor([&] { return continuations == 1; }, kWait));
}

// Real widgets are shown and clicked, so this needs a full QApplication, unlike the test of the
// installer itself.
QTEST_MAIN(SetupPromptsTest)
#include "tst_SetupPrompts.moc"
