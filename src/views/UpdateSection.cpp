/*
 * Shows the state of the update checker and passes the user's clicks on to it. The constructor
 * builds fixed rows once; sync() then fills them from the checker, at first directly and later on
 * every changed signal. Clicks do not touch the widgets themselves: they call the checker, and the
 * display follows when it reports back. The checker is held by reference and must outlive the
 * section.
 */
#include "views/UpdateSection.h"

#include "updates/UpdateChecker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

UpdateSection::UpdateSection(UpdateChecker &checker, QWidget *parent)
    : SettingsSection(QStringLiteral("Aggiornamenti"), QStringLiteral("updatesSection"), parent)
    , m_up(checker)
{
    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("updateVersion"));
    m_version->setFont(headlineFont());
    addRow(m_version);

    m_notes = new QWidget(this);
    m_notes->setObjectName(QStringLiteral("updateNotes"));
    auto *notes = new QVBoxLayout(m_notes);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(2);
    addRow(m_notes);

    auto *buttons = new QWidget(this);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_check = new QPushButton(QStringLiteral("Verifica aggiornamenti"), buttons);
    m_check->setObjectName(QStringLiteral("updateCheck"));
    m_download = new QPushButton(QStringLiteral("Scarica"), buttons);
    m_download->setObjectName(QStringLiteral("updateDownload"));
    m_progress = new QProgressBar(buttons);
    m_progress->setObjectName(QStringLiteral("updateProgress"));
    // An equal minimum and maximum turn the bar into a busy indicator, as no percentage is shown
    // here.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(60, 8);
    row->addWidget(m_check);
    row->addWidget(m_download);
    row->addWidget(m_progress);
    row->addStretch(1);
    addRow(buttons);

    m_auto = new SwitchRow(QStringLiteral("Controlla da solo ogni giorno"), QStringLiteral("updateAutoCheck"), this);
    addRow(m_auto);

    m_message = makeNote(QString(), "secondary", this);
    m_message->setObjectName(QStringLiteral("updateMessage"));
    addRow(m_message);

    connect(m_check, &QPushButton::clicked, this, [this] { m_up.check(true); });
    connect(m_download, &QPushButton::clicked, this, [this] { m_up.openDownload(); });
    // Switching only records the choice; the checker's hourly look acts on it.
    connect(m_auto->button(), &QCheckBox::toggled, this, [this](bool on) { m_up.setAutoCheck(on); });
    connect(&m_up, &UpdateChecker::changed, this, &UpdateSection::sync);
    // Comes last because sync() touches every widget created above.
    sync();
}

QString UpdateSection::lastCheckText(const QDateTime &when, const QLocale &locale)
{
    // The moment may be held in another time zone; both parts are taken from the one converted
    // value, so date and time agree around midnight.
    const QDateTime local = when.toLocalTime();
    // The date and the time as the user's locale writes them short ("16/12/26, 15:42" in Italy).
    const QString date = locale.toString(local.date(), QLocale::ShortFormat);
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    return QStringLiteral("Ultimo controllo: ") + date + QStringLiteral(", ") + time + QStringLiteral(".");
}

void UpdateSection::sync()
{
    m_version->setText(QStringLiteral("Versione ") + m_up.current());

    // The second line: what is available, else when the last check was.
    QLayout *notes = m_notes->layout();
    // Taking an item out of the layout leaves its label a child of m_notes, so both are deleted,
    // the label first because it is reached through the item.
    while (QLayoutItem *item = notes->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QStringList lines;
    // An available version takes precedence over the last check. A version with two notes gives
    // three lines; with no version and no check so far the list stays empty and the row is hidden.
    if (const auto &available = m_up.available()) {
        lines.append(QStringLiteral("Disponibile la ") + available->version + QStringLiteral("."));
        for (const QString &note : available->notes)
            lines.append(QStringLiteral("• ") + note);
    } else if (const auto &last = m_up.lastCheck()) {
        lines.append(lastCheckText(*last));
    }
    for (const QString &line : lines) {
        QLabel *label = makeNote(line, "secondary", m_notes);
        label->setObjectName(QStringLiteral("updateNote"));
        notes->addWidget(label);
        // A child added to a parent that is already visible starts out hidden.
        label->show();
    }
    m_notes->setVisible(!lines.isEmpty());
    // New notes take the colours the window gave the other notes.
    if (m_message->testAttribute(Qt::WA_SetPalette)) {
        // m_message serves as the model because it is kept across refreshes, while these labels
        // are made afresh each time. Until it has been given a palette of its own, the new labels
        // keep the one they have.
        for (QLabel *label : m_notes->findChildren<QLabel *>())
            label->setPalette(m_message->palette());
    }

    // Disabled during a check, so a second one cannot be started from here.
    m_check->setEnabled(!m_up.checking());
    m_download->setVisible(m_up.available().has_value());
    m_progress->setVisible(m_up.checking());
    m_auto->setChecked(m_up.autoCheck());

    // An available version hides the message. The flag also guards the dereference below, which
    // needs a message to be present.
    const bool showMessage = m_up.message().has_value() && !m_up.available().has_value();
    m_message->setText(showMessage ? *m_up.message() : QString());
    m_message->setVisible(showMessage);
}
