/*
 * Builds a fixed set of menu choices, each tagged with what it does, and shows those that suit the
 * sound center's state. The center holds the snooze; the menu keeps no copy and reads it again in
 * refresh(), after each choice and before each opening.
 */
#include "app/SnoozeMenu.h"

#include "alerts/SoundCenter.h"

namespace {

struct Choice {
    const char *title;
    int tag;
};

constexpr Choice kChoices[] = {
    {"Riattiva i suoni", SnoozeMenu::kUnsnooze},
    {"Per 30 minuti", 30},
    {"Per 1 ora", 60},
    {"Per 4 ore", 240},
    {"Fino a domattina alle 8", SnoozeMenu::kUntilMorning},
};

} // namespace

SnoozeMenu::SnoozeMenu(SoundCenter *center, QWidget *parent)
    : QMenu(QStringLiteral("Silenzia i suoni"), parent), m_center(center)
{
    for (const Choice &c : kChoices) {
        QAction *a = addAction(QString::fromUtf8(c.title));
        a->setData(c.tag);
        const int tag = c.tag;
        connect(a, &QAction::triggered, this, [this, tag] { choose(tag); });
    }
    // The end of a snooze is not an event of its own; the texts are brought up to date whenever
    // the menu is looked at.
    connect(this, &QMenu::aboutToShow, this, &SnoozeMenu::refresh);
    // The parent menu shows this title before the submenu is first opened, so it has to be right
    // from the start.
    refresh();
}

QAction *SnoozeMenu::item(int tag) const
{
    for (QAction *a : actions()) {
        if (a->data().toInt() == tag)
            return a;
    }
    return nullptr;
}

void SnoozeMenu::choose(int tag)
{
    // The two reserved tags are sorted out first, so that -1 and 0 never reach snooze() as
    // minutes.
    if (tag == kUntilMorning)
        m_center->snoozeUntilMorning();
    else if (tag != kUnsnooze)
        m_center->snooze(tag);
    else
        m_center->unsnooze();
    refresh();
}

void SnoozeMenu::refresh()
{
    const bool enabled = m_center->active();
    const std::optional<QString> text = m_center->snoozeText();
    if (!enabled)
        menuAction()->setText(QStringLiteral("Suoni spenti"));
    else
        menuAction()->setText(text.value_or(QStringLiteral("Silenzia i suoni")));
    for (QAction *a : actions()) {
        const bool unsnooze = a->data().toInt() == kUnsnooze;
        // With a snooze running only the un-silence item shows; otherwise only the others do.
        a->setVisible(text ? unsnooze : !unsnooze);
        a->setEnabled(enabled);
    }
}
