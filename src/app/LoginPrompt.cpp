/*
 * Runs a chain of at most two sheets: the question and, if adding the login item fails, a warning
 * with the error. Both go through showSheet(), which keeps the current one in m_sheet. The answer
 * is handled when the question's finished signal arrives, so ask() returns while the sheet is
 * still up.
 */
#include "app/LoginPrompt.h"

#include "config/SettingsKeys.h"
#include "platform/LoginItem.h"
#include "platform/PlatformTexts.h"

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

LoginPrompt::LoginPrompt(QSettings &settings, LoginItem &login, std::function<bool()> quitting, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_login(login)
    , m_quitting(std::move(quitting))
{
}

LoginPrompt::~LoginPrompt()
{
    // The sheet's parent is the window, not this object, so it is deleted here; once the sheet is
    // gone the QPointer is null and this does nothing.
    delete m_sheet;
}

std::optional<QString> LoginPrompt::setEnabled(bool on)
{
    const QString error = m_login.setEnabled(on);
    if (error.isEmpty())
        return std::nullopt;
    return error;
}

void LoginPrompt::showSheet(QMessageBox *box)
{
    // A sheet: modal to the main window only, so the status menu keeps working.
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet = box;
    box->open();
}

void LoginPrompt::ask(QWidget *window)
{
    auto *box = new QMessageBox(window);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Varnel"));
    box->setText(QStringLiteral("Aprire Varnel all'accesso?"));
    box->setInformativeText(platformText(PlatformTexts::loginQuestionInfo));
    QPushButton *add = box->addButton(platformText(PlatformTexts::loginAddButton), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Non ora"), QMessageBox::RejectRole);
    box->setDefaultButton(add);
    QPointer<LoginPrompt> self(this);
    QPointer<QWidget> owner(window);
    connect(box, &QMessageBox::finished, this, [self, box, add, owner] {
        // Quitting closes every window, this sheet too: the question comes back next time.
        if (!self || self->m_quitting())
            return;
        // Recorded for either button and before the switch is tried, so a failed attempt still
        // counts as answered.
        self->m_settings.setValue(SettingsKeys::firstRunDone, true);
        if (box->clickedButton() != add)
            return;
        if (const std::optional<QString> error = self->setEnabled(true)) {
            // After this sheet has gone: one sheet at a time.
            const QString text = *error + platformText(PlatformTexts::loginFailedHint);
            // With self as context the call is dropped if the prompt goes first; if the window
            // goes, owner is null and the warning has no parent.
            QTimer::singleShot(0, self, [self, text, owner] {
                auto *failed = new QMessageBox(owner);
                failed->setIcon(QMessageBox::Warning);
                failed->setWindowTitle(QStringLiteral("Varnel"));
                failed->setText(QStringLiteral("Non sono riuscito ad aggiungerla"));
                // The system's error names a file as it is: never markup.
                failed->setTextFormat(Qt::PlainText);
                failed->setInformativeText(text);
                // The informative text has a label of its own, made by setInformativeText(), so
                // this loop must come after that call.
                for (QLabel *label : failed->findChildren<QLabel *>())
                    label->setTextFormat(Qt::PlainText);
                self->showSheet(failed);
            });
        } else if (self->m_login.needsApproval()) {
            self->m_login.openSystemSettings();
        }
    });
    showSheet(box);
}
