/*
 * Names the active application by finding the active window and then reading its WM_CLASS; a step
 * that fails ends in an empty string.
 */
#include "platform/linux/X11FrontmostApp.h"

#include "platform/linux/X11Windows.h"
#include "platform/linux/XcbAtoms.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

QString X11FrontmostApp::frontmostAppId() const
{
    xcb_connection_t *c = x11Connection();
    if (!c)
        return QString();
    const xcb_window_t window = x11ActiveWindow(c);
    if (window == XCB_WINDOW_NONE)
        return QString();

    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    if (!r)
        return QString();
    const int length = xcb_get_property_value_length(r);
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(r)), length);
    std::free(r);
    // "instance\0class\0": the class names the application.
    const QList<QByteArray> parts = value.split('\0');
    // Splitting "xterm\0XTerm\0" gives "xterm", "XTerm" and an empty tail, so index 1 is the
    // class. With an empty or missing class the instance name is used instead.
    if (parts.size() >= 2 && !parts.at(1).isEmpty())
        return QString::fromLocal8Bit(parts.at(1));
    return parts.isEmpty() ? QString() : QString::fromLocal8Bit(parts.at(0));
}
