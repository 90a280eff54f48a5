#pragma once

// What a user's desktop adds to a bare X display, for tests that run on a display of their own
// (OWN_DISPLAY): a real window manager (openbox) and a real tray (trayer, an XEmbed system tray).
// Each is a child process of the test, started on the test's display and ended by its process
// id when the session goes.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class DesktopSession {
public:
    DesktopSession() = default;
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // openbox with `desktops` virtual desktops; true once it manages the screen.
    bool startWindowManager(int desktops = 2);
    // trayer along the top edge; true once it runs (the tray selection is the caller's to await).
    bool startTray();

    // Switches to virtual desktop `index` (0-based) and waits until the window manager says so.
    static bool switchDesktop(int index);
    static int currentDesktop();

private:
    bool start(QProcess &process, const QString &program, const QStringList &arguments);
    QTemporaryDir m_config;
    QProcess m_windowManager;
    QProcess m_tray;
};

// Reading a window's state from the X server, as any other client sees it.
namespace X11Probe {
// `xprop -id window property` without the name: the value text after " = ", or "" when unset.
QString property(unsigned long window, const QString &property);
// Whether the window is mapped and every ancestor is too (xwininfo's "IsViewable").
bool viewable(unsigned long window);
// The top-level client windows in stacking order, bottom first (_NET_CLIENT_LIST_STACKING).
QList<unsigned long> stacking();
// A real X event, as from the user: move the pointer and press `button` there.
bool click(int x, int y, int button);
bool key(const QString &keysym);
// The pointer to (x, y), nothing pressed.
bool movePointer(int x, int y);
// The keyboard focus to the root window, as when the user clicks outside every application.
bool focusRoot();
} // namespace X11Probe
