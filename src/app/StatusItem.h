#pragma once

#include "app/StatusTitle.h"

#include <QColor>
#include <QObject>

class QMenu;
class QSystemTrayIcon;

// The status item in the tray: the counters drawn into its icon and repeated in its tooltip,
// with the status menu. Clicking it asks for the main window.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Makes the tray icon with `menu`; the caller shows it.
    void create(QMenu *menu);
    QSystemTrayIcon *icon() const { return m_icon; }

    // Shows `title`, light on a dark panel and dark on a light one; `haloed` when the panel's
    // colour is only a guess, so the digits carry a thin edge of the other shade. Every poll
    // comes here: the icon is drawn and the tray host told only when it changed. Before the icon
    // exists the title is only kept.
    void setTitle(const StatusTitle &title, bool darkPanel, bool haloed = false);
    const StatusTitle &title() const { return m_title; }

signals:
    void clicked();

private:
    QSystemTrayIcon *m_icon = nullptr;
    StatusTitle m_title;
    // What the icon shows now, drawn with that text colour.
    QColor m_ink;
    bool m_haloed = false;
    bool m_drawn = false;
};
