#pragma once

#include "model/Row.h"
#include "views/SoundSection.h"

#include <QStringList>

class Model;
class QLabel;

// The projects of the filter list: those of the current chats and those stored, without
// duplicates or empty names, in ascending text order.
QStringList projectChoices(const Rows &rows, const QStringList &stored);

// "Filtri": whether chats started from a terminal or an IDE sound, and which projects do.
class SoundFiltersSection : public SoundSection {
    Q_OBJECT
public:
    // `model` gives the current chats' projects; none: only the stored ones are listed.
    SoundFiltersSection(SoundControls &center, Model *model, QWidget *parent = nullptr);
    void sync(const SoundPrefs &prefs) override;

private:
    void syncProjects(const SoundPrefs &prefs);

    Model *m_model;
    SwitchRow *m_terminal = nullptr;
    SettingsSegments *m_projectMode = nullptr;
    QWidget *m_projectList = nullptr;
    QStringList m_projectNames;
    QLabel *m_noProjects = nullptr;
    QLabel *m_projectFootnote = nullptr;
};
