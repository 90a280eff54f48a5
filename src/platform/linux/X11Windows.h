#pragma once
// Windows as the window manager sees them, read on the application's X connection.
#include <xcb/xcb.h>

#include <QList>
#include <QtGlobal>

#include <optional>

// The top-level client holding `window`: terminals name their inner window (xterm's text area,
// for one), while the window manager activates and reports only top-level clients. That is the
// first window up the tree that carries WM_STATE, or the last one below the root (or below the
// window manager's frame) when none does. Nothing when the window does not exist (any more).
std::optional<xcb_window_t> x11TopLevel(xcb_connection_t *c, xcb_window_t window);
// The window the window manager calls active (_NET_ACTIVE_WINDOW on the root window);
// XCB_WINDOW_NONE when it names none or no window manager says.
xcb_window_t x11ActiveWindow(xcb_connection_t *c);
// The process that made `window`, as the window says itself (_NET_WM_PID); 0 when it does not.
quint32 x11WindowPid(xcb_connection_t *c, xcb_window_t window);
// The top-level windows the window manager manages (_NET_CLIENT_LIST), oldest first; empty when
// no window manager says.
QList<xcb_window_t> x11ClientList(xcb_connection_t *c);
