#pragma once
// The embedder's side of the XEmbed protocol, as much of it as a Qt window placed inside one of
// ours by another process needs.
#include <xcb/xcb.h>

// Tells `client` (a window embedded in ours) that it has the keyboard focus of an active window,
// or no longer has it; Qt in the client's process then takes its window for active, or not.
// Nothing off X11.
void xembedFocus(xcb_window_t client, bool focused);

// Tells `client` where it now is on the screen (x, y on the root window, in pixels), as a window
// manager tells a top-level window it moved: a client placed inside another program's window
// learns of no move of that window otherwise. Nothing off X11.
void xembedPlaced(xcb_window_t client, int x, int y, int width, int height);
