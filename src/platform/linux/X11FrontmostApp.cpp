#include "platform/linux/X11FrontmostApp.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {


xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    if (!r)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}

} // namespace

QString X11FrontmostApp::frontmostAppId() const
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return QString();
    xcb_connection_t *c = x11->connection();

    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem)
        return QString();
    const xcb_window_t root = screens.data->root;

    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    if (active == XCB_ATOM_NONE)
        return QString();
    xcb_get_property_reply_t *r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    if (!r)
        return QString();
    xcb_window_t window = XCB_WINDOW_NONE;
    if (r->format == 32 && xcb_get_property_value_length(r) >= 4)
        std::memcpy(&window, xcb_get_property_value(r), sizeof window);
    std::free(r);
    if (window == XCB_WINDOW_NONE)
        return QString();

    r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    if (!r)
        return QString();
    const int length = xcb_get_property_value_length(r);
    const QByteArray value(static_cast<const char *>(xcb_get_property_value(r)), length);
    std::free(r);
    // "instance\0class\0": the class names the application.
    const QList<QByteArray> parts = value.split('\0');
    if (parts.size() >= 2 && !parts.at(1).isEmpty())
        return QString::fromLocal8Bit(parts.at(1));
    return parts.isEmpty() ? QString() : QString::fromLocal8Bit(parts.at(0));
}
