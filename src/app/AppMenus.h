#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class AppDelegate;
class QAction;
class QMenu;
class QMenuBar;

// The application's menus. The menu bar of the main window ("Varnel" and "Modifica"), whose
// shortcuts the page's process passes back while it has the keyboard; the status item's menu,
// with the floating panel's switches and the snooze. Every item calls the delegate; an item whose
// part is not wired there is left out.
class AppMenus : public QObject {
    Q_OBJECT
public:
    explicit AppMenus(AppDelegate &app, QObject *parent = nullptr);
    // Whichever menu nobody else took.
    ~AppMenus() override;

    // Made once, at launch; the main window takes it.
    QMenuBar *buildMenuBar();
    QMenuBar *menuBar() const { return m_menuBar; }
    // Made on the first request.
    QMenu *statusMenu();
    // The snooze submenu's title and items for the sound center's state now.
    void updateSnoozeItem();

private:
    void snoozeChosen(int tag);
    void editAction(const char *name);

    AppDelegate &m_app;
    QPointer<QMenu> m_statusMenu;
    QPointer<QMenuBar> m_menuBar;
    QAction *m_widgetMenuItem = nullptr;
    QAction *m_pinItem = nullptr;
    QMenu *m_snoozeMenu = nullptr;
    QList<QAction *> m_anchorItems;
};
