/*
 * Puts a window on every desktop by one of two routes: requests to the window manager for a
 * visible window, or properties written directly on one not yet shown. join() picks the route anew
 * on each call, and changes nothing without an X connection or when one of the atoms cannot be
 * had.
 */
#include "platform/linux/X11AllDesktops.h"

#include "platform/linux/XcbAtoms.h"

#include <QWindow>

#include <cstdlib>

namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

// The event goes to the root window with the substructure masks, where a window manager listens;
// `window` inside it only names the subject.
void askWindowManager(xcb_connection_t *c, xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5])
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (int i = 0; i < 5; ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(c, 0, x11Root(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

// Looks at the first 64 atoms; an unset or unreadable property counts as not having it.
bool hasAtom(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t wanted)
{
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr);
    if (!r)
        return false;
    bool found = false;
    if (r->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(r));
        const int count = xcb_get_property_value_length(r) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count && !found; ++i)
            found = atoms[i] == wanted;
    }
    std::free(r);
    return found;
}

} // namespace

void X11AllDesktops::join(QWindow *window)
{
    xcb_connection_t *c = window ? x11Connection() : nullptr;
    if (!c)
        return;
    // winId() creates the native window if there is none yet, so properties can be set before the
    // first show.
    const auto id = xcb_window_t(window->winId());
    const xcb_atom_t desktop = x11Atom(c, "_NET_WM_DESKTOP");
    const xcb_atom_t state = x11Atom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = x11Atom(c, "_NET_WM_STATE_STICKY");
    if (desktop == XCB_ATOM_NONE || state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
    if (window->isVisible()) {
        // A managed window: the window manager owns these properties and takes requests.
        askWindowManager(c, id, desktop, {kAllDesktops, kSourceApplication, 0, 0, 0});
        askWindowManager(c, id, state, {kStateAdd, sticky, 0, kSourceApplication, 0});
    } else {
        // Read by the window manager when the window is mapped; Qt keeps states it did not set.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
        // Appending keeps the states already there, and the check keeps repeated joins from adding
        // the atom twice.
        if (!hasAtom(c, id, state, sticky))
            xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    }
    // xcb only queues requests; without a flush they could sit unsent.
    xcb_flush(c);
}
