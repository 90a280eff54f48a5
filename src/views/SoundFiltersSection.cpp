/*
 * Builds the filter controls and keeps them in step with the preferences. Each control's signal
 * goes through edit(), which changes a copy of the live preferences; the new state comes back
 * through sync(). The project checkboxes are the one dynamic part: syncProjects() derives their
 * names from the model's rows and the stored list, and rebuilds the boxes when those names differ
 * from m_projectNames.
 */
#include "views/SoundFiltersSection.h"

#include "model/Model.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

QStringList projectChoices(const Rows &rows, const QStringList &stored)
{
    QStringList names;
    for (const Row &row : rows)
        names.append(row.project);
    names.append(stored);
    // Works on the merged list, so rows "b", "a", "b" with stored "c" and "" end as "a", "b", "c".
    names.removeAll(QString());
    names.removeDuplicates();
    // QString's operator< compares code units and not locale order, so "Zeta" comes before "alfa".
    std::sort(names.begin(), names.end());
    return names;
}

SoundFiltersSection::SoundFiltersSection(SoundControls &center, Model *model, QWidget *parent)
    : SoundSection(QStringLiteral("Filtri"), QStringLiteral("filtersSection"), center, parent)
    , m_model(model)
{
    m_terminal = new SwitchRow(QStringLiteral("Anche le chat avviate da terminale o IDE"),
                               QStringLiteral("terminalChats"), this);
    addRow(m_terminal);
    connect(m_terminal->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.terminalChats = on; }); });

    m_projectMode = new SettingsSegments(QStringLiteral("projectMode"),
                                         {{QStringLiteral("Tutti"), QStringLiteral("all")},
                                          {QStringLiteral("Tutti tranne…"), QStringLiteral("except")},
                                          {QStringLiteral("Solo…"), QStringLiteral("only")}},
                                         this);
    m_projectMode->setAccessibleName(QStringLiteral("Progetti"));
    auto *modeRow = rowOf(this, {new QLabel(QStringLiteral("Progetti"), this), m_projectMode});
    static_cast<QHBoxLayout *>(modeRow->layout())->setStretch(1, 1);
    addRow(modeRow);
    // The inner lambda may capture by reference because edit() runs it before returning.
    connect(m_projectMode, &SettingsSegments::chosen, this,
            [this](const QString &mode) { edit([&](SoundPrefs &p) { p.projectMode = mode; }); });

    m_projectList = new QWidget(this);
    m_projectList->setObjectName(QStringLiteral("projectList"));
    auto *list = new QVBoxLayout(m_projectList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    addRow(m_projectList);
    m_noProjects = makeNote(QStringLiteral("Nessun progetto ancora: compaiono qui quando hai chat aperte."), "secondary",
                            this);
    m_noProjects->setObjectName(QStringLiteral("noProjects"));
    addRow(m_noProjects);
    m_projectFootnote = makeNote(QString(), "secondary", this);
    m_projectFootnote->setObjectName(QStringLiteral("projectFootnote"));
    addRow(m_projectFootnote);
}

void SoundFiltersSection::sync(const SoundPrefs &prefs)
{
    m_terminal->setChecked(prefs.terminalChats);
    m_projectMode->setValue(prefs.projectMode);
    syncProjects(prefs);
}

void SoundFiltersSection::syncProjects(const SoundPrefs &prefs)
{
    // In "all" mode the names are empty, which removes the checkboxes but leaves prefs.projects
    // alone, so the stored choice reappears when a filter mode is picked again.
    const bool filtered = prefs.projectMode != QLatin1String("all");
    const QStringList names = filtered ? projectChoices(m_model ? m_model->rows() : Rows{}, prefs.projects)
                                       : QStringList();
    // The boxes survive a sync whose names are unchanged. Unticking a stored project that has no
    // open chat drops its name, so this rebuild can run from inside that box's own toggled signal;
    // clearRows() therefore defers the deletion.
    if (names != m_projectNames) {
        m_projectNames = names;
        QLayout *list = m_projectList->layout();
        clearRows(list);
        for (const QString &name : names) {
            auto *check = new QCheckBox(name, m_projectList);
            check->setObjectName(QStringLiteral("projectCheck"));
            check->setPalette(palette());
            list->addWidget(check);
            // A child created under a parent that is already visible does not appear until it is
            // shown.
            check->show();
            // The name is captured by value since the connection outlives this loop.
            connect(check, &QCheckBox::toggled, this, [this, name](bool on) {
                edit([&](SoundPrefs &p) {
                    if (on) {
                        p.projects.append(name);
                    } else {
                        // Removes every occurrence, so a name stored twice does not leave the box
                        // ticked.
                        p.projects.removeAll(name);
                    }
                });
            });
        }
    }
    // Boxes just retired by clearRows() are still children of the list until they are deleted, but
    // they have lost their object name, so this search finds the current ones alone.
    for (QCheckBox *check : m_projectList->findChildren<QCheckBox *>(QStringLiteral("projectCheck"))) {
        // Without the blocker, setChecked() would emit toggled and append or remove the project as
        // if the user had clicked.
        const QSignalBlocker block(check);
        check->setChecked(prefs.projects.contains(check->text()));
    }
    // With a filter on, either the list or the "no projects" note shows, never both; in "all" mode
    // both are hidden, and so is the footnote.
    m_projectList->setVisible(filtered && !names.isEmpty());
    m_noProjects->setVisible(filtered && names.isEmpty());
    m_projectFootnote->setVisible(filtered);
    m_projectFootnote->setText(prefs.projectMode == QLatin1String("except")
                                   ? QStringLiteral("I progetti spuntati non suonano.")
                                   : QStringLiteral("Suonano solo i progetti spuntati."));
}
