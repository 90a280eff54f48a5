/*
 * Builds the settings section that lists remote machines and lets the user add, remove or install
 * on one. The model owns the list: add and remove only send a request through changeMachine, and
 * the rows follow when machinesChanged or the installer's changed signal runs rebuild, which makes
 * them all anew. Model, installer and install callback may each be null, and the code checks for
 * that before using them. Refusals come back through callbacks and share one error note, while the
 * installer's message has its own.
 */
#include "views/MachinesSection.h"

#include "model/Model.h"
#include "setup/RemoteInstall.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QPushButton *smallButton(const QString &text, const QString &name, QWidget *parent)
{
    // The parent owns the button, so callers only have to place it in a layout.
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    // The size hint caps the width, so the button never stretches and spare room goes to the text
    // or field beside it.
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

} // namespace

MachinesSection::MachinesSection(Model *model, RemoteInstall *installer, std::function<void(const QString &)> install,
                                 QWidget *parent)
    : SettingsSection(QStringLiteral("Macchine"), QStringLiteral("machinesSection"), parent)
    , m_model(model)
    , m_installer(installer)
    , m_install(std::move(install))
{
    // Machine rows live in a container of their own, so rebuild can empty m_listLayout without
    // touching the notes and the adder below it.
    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("machinesList"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(8);
    addRow(m_list);
    m_empty = makeNote(QStringLiteral("Nessuna macchina: le chat di Claude Code sugli host che raggiungi con ssh "
                                      "possono comparire qui accanto a quelle di questo computer."),
                       "secondary", this);
    m_empty->setObjectName(QStringLiteral("machinesEmpty"));
    addRow(m_empty);

    auto *adder = new QWidget(this);
    auto *adderLayout = new QHBoxLayout(adder);
    adderLayout->setContentsMargins(0, 0, 0, 0);
    adderLayout->setSpacing(8);
    m_field = new QLineEdit(adder);
    m_field->setObjectName(QStringLiteral("machineDestination"));
    m_field->setPlaceholderText(QStringLiteral("utente@host[:porta] o un nome di ~/.ssh/config"));
    m_add = smallButton(QStringLiteral("Aggiungi"), QStringLiteral("machineAdd"), adder);
    adderLayout->addWidget(m_field, 1);
    adderLayout->addWidget(m_add);
    addRow(adder);
    m_error = makeNote(QString(), "red", this);
    m_error->setObjectName(QStringLiteral("machineError"));
    m_error->hide();
    addRow(m_error);
    m_installMessage = makeNote(QString(), "secondary", this);
    m_installMessage->setObjectName(QStringLiteral("machineInstallMessage"));
    m_installMessage->hide();
    addRow(m_installMessage);
    setFooter(QStringLiteral("Il collegamento usa le tue chiavi e la tua configurazione SSH e non chiede mai una "
                             "password. Sulla macchina serve lo stesso servizio: «Installa su questa macchina» lo mette lì."));

    connect(m_add, &QPushButton::clicked, this, &MachinesSection::add);
    connect(m_field, &QLineEdit::returnPressed, this, &MachinesSection::add);
    if (m_model)
        connect(m_model, &Model::machinesChanged, this, &MachinesSection::rebuild);
    if (m_installer)
        connect(m_installer, &RemoteInstall::changed, this, &MachinesSection::rebuild);
    // Without a model, add returns at once, so the button is off; Return in the field still
    // reaches add, which checks for itself.
    m_add->setEnabled(m_model != nullptr);
    // The signals only report later changes, so the first rows have to be made here.
    rebuild();
}

void MachinesSection::rebuild()
{
    // takeAt hands over the layout item but leaves its widget alive under m_list, so both are
    // deleted; the loop ends when takeAt returns null.
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const MachineStatuses machines = m_model ? m_model->machines() : MachineStatuses{};
    const bool installing = m_installer && m_installer->busy();
    for (const MachineStatus &m : machines) {
        auto *row = new QWidget(m_list);
        row->setObjectName(QStringLiteral("machine"));
        // All rows share one object name; this property tells which machine a row stands for.
        row->setProperty("machine", m.name);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto *text = new QVBoxLayout;
        text->setSpacing(1);
        auto *name = new QLabel(m.name, row);
        name->setObjectName(QStringLiteral("machineName"));
        name->setTextFormat(Qt::PlainText);
        // Progress replaces the state text only on the machine being installed; the other rows
        // keep showing their own state.
        const bool here = installing && m_installer->machine() == m.name;
        QLabel *state = makeNote(here ? QStringLiteral("installazione in corso…") : machineStateText(m),
                                 m.connected() || here ? "secondary" : "orange", row);
        state->setObjectName(QStringLiteral("machineState"));
        text->addWidget(name);
        text->addWidget(state);
        layout->addLayout(text, 1);
        // One installation runs at a time: while the installer is busy, the button is off in every
        // row, not just the row concerned.
        QPushButton *install = smallButton(QStringLiteral("Installa su questa macchina"), QStringLiteral("machineInstall"), row);
        install->setEnabled(!installing && m_install != nullptr);
        QPushButton *remove = smallButton(QStringLiteral("Rimuovi"), QStringLiteral("machineRemove"), row);
        layout->addWidget(install, 0, Qt::AlignVCenter);
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        // The lambdas run long after the local list that m refers to is gone, so they capture a
        // copy of the name.
        const QString machine = m.name;
        connect(install, &QPushButton::clicked, this, [this, machine] {
            if (m_install)
                m_install(machine);
        });
        // The explicit this-> is needed because the local button named remove hides the method.
        connect(remove, &QPushButton::clicked, this, [this, machine] { this->remove(machine); });
        m_listLayout->addWidget(row);
    }
    // The list and the empty note exclude each other: exactly one of them is set visible.
    m_list->setVisible(!machines.isEmpty());
    m_empty->setVisible(machines.isEmpty());
    // No message hides the note and also clears its text, so nothing stale remains from an earlier
    // installation.
    const std::optional<QString> message = m_installer ? m_installer->message() : std::nullopt;
    m_installMessage->setText(message.value_or(QString()));
    m_installMessage->setVisible(message.has_value());
    // Emitted after the last widget is in place, so a listener that styles the section finds the
    // complete new rows.
    emit rebuilt();
}

// An empty error clears and hides the note, which is why callers pass an empty string both to
// reset it and to report success.
void MachinesSection::showError(const QString &error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

void MachinesSection::add()
{
    const QString destination = m_field->text().trimmed();
    if (!m_model)
        return;
    // Clears the previous refusal before the new request, so an old error is not read as the
    // answer to this one.
    showError(QString());
    // The answer may arrive after the section is destroyed; the QPointer is then null and the
    // callback does nothing.
    QPointer<MachinesSection> self(this);
    m_model->changeMachine(true, destination, [self](const QString &error) {
        if (!self)
            return;
        self->showError(error);
        // The field is emptied only on success, so a refused destination stays there to be
        // corrected.
        if (error.isEmpty())
            self->m_field->clear();
    });
}

// Does not touch the row itself: it goes when the model announces a changed list, so a refused
// removal leaves it in place.
void MachinesSection::remove(const QString &name)
{
    if (!m_model)
        return;
    showError(QString());
    QPointer<MachinesSection> self(this);
    m_model->changeMachine(false, name, [self](const QString &error) {
        if (self)
            self->showError(error);
    });
}
