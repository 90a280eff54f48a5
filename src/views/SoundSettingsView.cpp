/*
 * Assembles the sound window from its sections and keeps them showing the same preferences. A
 * control's edit goes to the sound center, whose changed signal leads to sync(), which passes one
 * copy of the preferences to the sections; a change in the model's rows takes the same path. The
 * window also handles the import of sound files, from the file dialog to the message that lists
 * the failures.
 */
#include "views/SoundSettingsView.h"

#include "model/Model.h"
#include "views/SettingsHost.h"
#include "views/SoundCustomSection.h"
#include "views/SoundEventsSection.h"
#include "views/SoundFiltersSection.h"
#include "views/SoundMainSection.h"
#include "views/SoundPresetsSection.h"
#include "views/SoundQuietSection.h"
#include "views/SoundRemindersSection.h"
#include "views/SoundSymbols.h"
#include "views/SoundThresholdsSection.h"
#include "views/SoundVoiceSection.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

// The base class is initialised before the members, so deps.settings and deps.dark are read before
// deps is moved from. m_center is bound through m_deps, which must therefore be declared ahead of
// it.
SoundSettingsView::SoundSettingsView(SoundSettingsDeps deps, QWidget *parent)
    : SettingsWindow(QStringLiteral("soundSettingsView"), QStringLiteral("Suoni"), QStringLiteral("soundsScroll"),
                     deps.settings, deps.dark, parent)
    , m_deps(std::move(deps))
    , m_center(*m_deps.center)
{
    Q_ASSERT(m_deps.center);
    setWindowFlags(Qt::Window);
    resize(kWidth, kHeight);
    setMinimumSize(kMinWidth, kMinHeight);

    auto *main = new SoundMainSection(m_center);
    auto *events = new SoundEventsSection(m_center, m_deps.openNotificationSettings);
    m_eventsSection = events;
    column()->addWidget(main);
    column()->addWidget(events);

    // "Profili" to "Soglie e tempi": one group, off while alerts are off.
    m_group = new QWidget(content());
    m_group->setObjectName(QStringLiteral("soundsGroup"));
    auto *group = new QVBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(18);
    auto *custom = new SoundCustomSection(m_center);
    // Created without a parent: adding them to the group's layout makes m_group their parent. This
    // list also fixes their order on screen.
    const QList<SoundSection *> grouped = {new SoundPresetsSection(m_center), new SoundRemindersSection(m_center),
                                           new SoundQuietSection(m_center),
                                           new SoundFiltersSection(m_center, m_deps.model),
                                           new SoundVoiceSection(m_center), custom,
                                           new SoundThresholdsSection(m_center)};
    for (SoundSection *section : grouped)
        group->addWidget(section);
    column()->addWidget(m_group);
    connect(custom, &SoundCustomSection::addRequested, this, &SoundSettingsView::chooseFiles);
    // A section missing from this list would still be displayed but would not be refreshed by
    // sync().
    m_sections = QList<SoundSection *>{main, events} + grouped;
    finishColumn();

    connect(&m_center, &SoundControls::changed, this, &SoundSettingsView::sync);
    // The project filter lists the projects of the current chats, so new rows can change it even
    // when the preferences do not. Without a model just the center triggers updates.
    if (m_deps.model)
        connect(m_deps.model, &Model::rowsChanged, this, &SoundSettingsView::sync);
    // The signals announce later changes only, so the first state has to be loaded by hand.
    sync();
    syncAppearance();
}

void SoundSettingsView::sync()
{
    const SoundPrefs prefs = m_center.prefs();
    // The main section stays enabled, since it holds the switch that turns alerts back on.
    // Disabling m_group covers the sections inside it.
    m_eventsSection->setEnabled(prefs.enabled);
    m_group->setEnabled(prefs.enabled);
    for (SoundSection *section : m_sections)
        section->sync(prefs);
}

// --- Custom sound files -----------------------------------------------------------------------

void SoundSettingsView::chooseFiles()
{
    // One dialog at a time. The dialog deletes itself on closing, so this relies on m_dialog being
    // null again by then.
    if (m_dialog)
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("Scegli uno o più suoni (aiff, wav, mp3, m4a)"));
    m_dialog = dialog;
    dialog->setObjectName(QStringLiteral("soundFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Audio (*.aiff *.aif *.aifc *.wav *.mp3 *.m4a)"));
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::filesSelected, this, &SoundSettingsView::importFiles);
    // Returns at once and does not wait for a choice. The paths arrive later through
    // filesSelected; on cancel that signal is not emitted and nothing is imported.
    dialog->open();
}

void SoundSettingsView::importFiles(const QStringList &paths)
{
    QStringList failed;
    for (const QString &path : paths) {
        // A failure does not stop the loop: with three files and a bad second one, the other two
        // are still tried and a single message names the second.
        if (!m_center.importSound(path))
            failed.append(QFileInfo(path).fileName());
    }
    if (failed.isEmpty())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Varnel"),
                                QStringLiteral("Non riesco a usare questi file"), QMessageBox::Ok, this);
    m_alert = box;
    box->setObjectName(QStringLiteral("importFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // File names are arbitrary text, so one containing something like "<b>" must be shown
    // literally and not as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(failed.join(QLatin1Char('\n')));
    // The informative text has a label of its own, which setInformativeText() creates, so the
    // lookup comes after that call. It goes by a name internal to Qt, hence the null check.
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// --- Appearance -------------------------------------------------------------------------------

void SoundSettingsView::restyle(bool)
{
    resetSymbolIcons(this);
}

void SoundSettingsView::aboutToShow()
{
    // Banner status and custom files can change while the window is closed. They are refreshed
    // before sync() so that the sections are filled from what the center knows by then.
    syncAppearance();
    m_center.refreshBannerStatus();
    m_center.reloadCustomFiles();
    sync();
}
