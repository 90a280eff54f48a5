/*
 * Runs the installer's questions as a chain of non-blocking message boxes, each step started from
 * the callback of the one before. The launch offer reads the status and decides whether to ask;
 * asking makes a dry-run plan, shows it, installs if accepted and reports the result. A
 * continuation is handed down this chain and called where it ends, so a new branch must call it
 * too. Windows are carried as QPointer because they may close between steps, whereas the runner
 * and the settings store travel as raw pointers.
 */
#include "app/SetupPrompts.h"

#include "model/Model.h"
#include "setup/RemoteInstall.h"
#include "setup/Setup.h"
#include "setup/SetupTexts.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

namespace {

using Continuation = std::function<void()>;

// A message box shown as a sheet on `window`. Installer texts are shown as they are: a path or
// a line with "<" in it must not turn into markup.
QMessageBox *makeSheet(QWidget *window, QMessageBox::Icon icon, const QString &text, const QString &informative)
{
    auto *box = new QMessageBox(window);
    // A null window, including a QPointer whose window has gone, gives a box without a parent,
    // which then has to block the whole application.
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setWindowTitle(QStringLiteral("Varnel"));
    box->setIcon(icon);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(informative);
    // The informative text has a label of its own, which Qt creates in setInformativeText(), so
    // the search must come after that call. It goes by Qt's internal object name; if nothing
    // matches, the label keeps its default format.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    return box;
}

// Shows the sheet without blocking and hands the clicked button (null when the box was closed
// some other way) to `done`, once.
void present(QMessageBox *box, std::function<void(QAbstractButton *)> done)
{
    // The click is read before the box is let go. Deletion is deferred, so the box and this lambda
    // are still alive while `done` runs, even if it opens the next sheet.
    QObject::connect(box, &QMessageBox::finished, box, [box, done = std::move(done)] {
        QAbstractButton *clicked = box->clickedButton();
        box->deleteLater();
        done(clicked);
    });
    box->open();
}

QString confirmationText(bool update, const Setup::Output &plan)
{
    QString text = update
        ? QStringLiteral("C'è una versione nuova del servizio incluso nell'app. Cambierà:\n\n")
        : QStringLiteral("Per leggere le tue chat serve un piccolo servizio locale e alcuni hook di Claude Code. "
                         "Verrà fatto questo:\n\n");
    QStringList bullets;
    for (const QString &change : plan.changes())
        bullets.append(QStringLiteral("• ") + change);
    text += bullets.join(QLatin1Char('\n'));
    text += platformText(SetupTexts::confirmClosing);
    const QStringList warnings = plan.warnings();
    if (!warnings.isEmpty()) {
        const QString sign = QStringLiteral("\u26A0\uFE0E ");
        // The sign leads the first warning and is part of the separator for the rest, so each
        // warning gets one on its own line.
        text += QStringLiteral("\n\n") + sign + warnings.join(QLatin1Char('\n') + sign);
    }
    return text;
}

// After "install": nothing to say on a clean success, otherwise one dialog.
void showInstallResult(QPointer<QWidget> window, const Setup::Output &result, Continuation then)
{
    const QStringList warnings = result.warnings();
    if (result.ok && warnings.isEmpty()) {
        then();
        return;
    }
    // Success with warnings lists them; a failure shows the runner's text instead.
    QMessageBox *box = result.ok
        ? makeSheet(window, QMessageBox::Information, QStringLiteral("Installato, con un avviso"),
                    warnings.join(QStringLiteral("\n\n")))
        : makeSheet(window, QMessageBox::Warning, QStringLiteral("Installazione non riuscita"), result.text);
    box->setStandardButtons(QMessageBox::Ok);
    present(box, [then = std::move(then)](QAbstractButton *) { then(); });
}

void showPlan(QPointer<QWidget> window, Setup *setup, bool update, const Setup::Output &plan, Continuation then)
{
    if (plan.ok) {
        QMessageBox *box = makeSheet(window, QMessageBox::Information,
                                     update ? QStringLiteral("Aggiornare il servizio di Varnel?")
                                            : QStringLiteral("Installare il servizio di Varnel?"),
                                     confirmationText(update, plan));
        QPushButton *proceed = box->addButton(update ? QStringLiteral("Aggiorna") : QStringLiteral("Installa"),
                                              QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Non ora"), QMessageBox::RejectRole);
        box->setDefaultButton(proceed);
        present(box, [window, setup, proceed, then = std::move(then)](QAbstractButton *clicked) {
            // Covers both the refusal and the null button of a box closed some other way: the flow
            // ends without installing.
            if (clicked != proceed) {
                then();
                return;
            }
            // `then` is copied here, because a capture of a non-mutable lambda cannot be moved
            // from. The flow now ends in showInstallResult().
            setup->install([window, then](const Setup::Output &result) { showInstallResult(window, result, then); });
        });
        return;
    }

    // Only this error code brings a button with a remedy; other failures get just the close
    // button.
    const bool noPython = plan.json.value(QStringLiteral("error")) == QStringLiteral("no_python");
    QMessageBox *box = makeSheet(window, QMessageBox::Warning,
                                 noPython ? QStringLiteral("Serve Python 3")
                                          : QStringLiteral("Non posso installare il servizio"),
                                 plan.text);
    QPushButton *tools = noPython
        ? box->addButton(platformText(SetupTexts::installToolsButton), QMessageBox::AcceptRole)
        : nullptr;
    QPushButton *close = box->addButton(QStringLiteral("Chiudi"), QMessageBox::RejectRole);
    box->setDefaultButton(tools ? tools : close);
    present(box, [setup, tools, then = std::move(then)](QAbstractButton *clicked) {
        // Without the null test, closing the box some other way would match a missing tools
        // button, null against null. The flow ends here either way, with no second plan.
        if (tools && clicked == tools)
            setup->installCommandLineTools();
        then();
    });
}

} // namespace

namespace SetupPrompts {

void offerSetup(QWidget *window, Setup &setup, QSettings &settings, std::function<void()> then)
{
    if (!setup.available()) {
        then();
        return;
    }
    QPointer<QWidget> guard(window);
    Setup *runner = &setup;
    QSettings *store = &settings;
    setup.refresh([guard, runner, store, then = std::move(then)](const std::optional<SetupStatus> &status) {
        // A status run that failed at launch makes no noise: the launch just goes on.
        if (!status) {
            then();
            return;
        }
        if (status->installed) {
            if (!status->updateAvailable) {
                then();
                return;
            }
            const QString key = QString::fromLatin1(kUpdateAskedKey);
            const QVariant asked = store->value(key);
            // Validity is tested apart from the text, so a missing key counts as never asked even
            // if the hash is empty. With "a1" stored, "a1" is skipped and "b2" is asked about.
            if (asked.isValid() && asked.toString() == status->bundledHash) {
                then();
                return;
            }
            // Remembered before anything shows: this payload is offered once, whatever the answer.
            store->setValue(key, status->bundledHash);
            store->sync();
            askSetup(guard, *runner, true, then);
            return;
        }
        // Some other installation already feeds a service; leave it alone.
        if (status->serviceReachable) {
            then();
            return;
        }
        askSetup(guard, *runner, false, then);
    });
}

void askSetup(QWidget *window, Setup &setup, bool update, std::function<void()> then)
{
    QPointer<QWidget> guard(window);
    Setup *runner = &setup;
    // Nothing is shown until the dry run reports. The window may be gone by then, so the guard is
    // passed on rather than the raw pointer.
    setup.plan([guard, runner, update, then = std::move(then)](const Setup::Output &plan) {
        showPlan(guard, runner, update, plan, then);
    });
}

void runSetupFromSettings(QWidget *window, Setup &setup, bool update)
{
    // Nothing waits for the outcome here, so the continuation is empty.
    askSetup(window, setup, update, [] {});
}

void confirmUninstall(QWidget *settingsWindow, QWidget *mainWindow, Setup &setup)
{
    QMessageBox *box = makeSheet(
        settingsWindow ? settingsWindow : mainWindow, QMessageBox::Warning,
        QStringLiteral("Rimuovere il servizio di Varnel?"),
        QStringLiteral("Spengo il servizio, tolgo gli hook e la statusLine di Varnel da ~/.claude/settings.json "
                       "(rimetto la tua di prima) e cancello i file copiati. La dashboard smetterà di vedere le "
                       "chat. I dati restano in ~/.claude/tavrin."));
    QPushButton *remove = box->addButton(QStringLiteral("Rimuovi"), QMessageBox::DestructiveRole);
    box->addButton(QStringLiteral("Annulla"), QMessageBox::RejectRole);
    box->setDefaultButton(remove);
    Setup *runner = &setup;
    // Compared with the button itself, so cancelling or closing the box removes nothing.
    present(box, [runner, remove](QAbstractButton *clicked) {
        if (clicked == remove)
            runner->uninstall();
    });
}

void installOnMachine(QWidget *window, RemoteInstall &installer, Model *model, const QString &destination)
{
    QPointer<QWidget> guard(window);
    QPointer<Model> poll(model);
    installer.install(destination, [guard, poll, destination](const Setup::Output &result) {
        // The model may be gone when the installation reports. The machine change is sent before
        // any warning dialog, and not at all on failure.
        if (result.ok && poll)
            poll->changeMachine(true, destination, {});
        showInstallResult(guard, result, [] {});
    });
}

} // namespace SetupPrompts
