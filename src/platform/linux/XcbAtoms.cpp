/*
 * Gives the X11 code Qt's own connection, its root window and its atoms; x11Connection() comes
 * first, since the other two need a connection that is not null.
 */
#include "platform/linux/XcbAtoms.h"

#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

xcb_connection_t *x11Connection()
{
    auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t x11Root(xcb_connection_t *c)
{
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // `rem` counts the screens left, so 0 means there is none to read.
    return screens.rem ? screens.data->root : xcb_window_t(XCB_WINDOW_NONE);
}

xcb_atom_t x11Atom(xcb_connection_t *c, const char *name)
{
    // The 0 has the server create an unknown atom, so XCB_ATOM_NONE means the request failed.
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!r)
        return XCB_ATOM_NONE;
    const xcb_atom_t a = r->atom;
    std::free(r);
    return a;
}
