#pragma once

#include <xcb/xcb.h>

// The X server connection Qt's xcb platform uses; null off X11 (Wayland, offscreen).
xcb_connection_t *x11Connection();
// The root window of the connection's first screen, XCB_WINDOW_NONE without one.
xcb_window_t x11Root(xcb_connection_t *c);
// The atom named `name`, created when missing; XCB_ATOM_NONE when the server does not answer.
xcb_atom_t x11Atom(xcb_connection_t *c, const char *name);
