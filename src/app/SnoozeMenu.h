#pragma once

#include <QMenu>

class SoundCenter;

// The "Silenzia i suoni" submenu of the status menu. Its own menu action is the status menu's
// snooze item: its title tells whether and until when alerts are silenced.
class SnoozeMenu : public QMenu {
    Q_OBJECT
public:
    // Item tags: 0 un-silences, -1 silences until tomorrow 08:00, any other the minutes.
    static constexpr int kUnsnooze = 0;
    static constexpr int kUntilMorning = -1;

    explicit SnoozeMenu(SoundCenter *center, QWidget *parent = nullptr);

    // Title, visible and enabled choices from the sound center's present state. Run it whenever
    // the status menu is about to open and after the alert preferences change.
    void refresh();
    // What choosing the item with `tag` does.
    void choose(int tag);

    QAction *item(int tag) const;

private:
    SoundCenter *m_center;
};
