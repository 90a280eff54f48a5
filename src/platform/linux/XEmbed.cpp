/*
 * Sends made-up X events to an embedded client window: focus changes as XEmbed messages, and its
 * screen position as a ConfigureNotify. Both functions flush at once and get no word on whether
 * the client acted on the event.
 */
#include "platform/linux/XEmbed.h"

#include "platform/linux/XcbAtoms.h"

#include <cstdint>
#include <cstring>

namespace {

// Message numbers of the XEmbed protocol.
constexpr uint32_t kWindowActivate = 1;
constexpr uint32_t kWindowDeactivate = 2;
constexpr uint32_t kFocusIn = 4;
constexpr uint32_t kFocusOut = 5;
constexpr uint32_t kFocusCurrent = 0;

void send(xcb_connection_t *c, xcb_window_t client, xcb_atom_t xembed, uint32_t message, uint32_t detail)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = client;
    event.type = xembed;
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = message;
    event.data.data32[2] = detail;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events it selected.
    xcb_send_event(c, 0, client, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
}

} // namespace

void xembedFocus(xcb_window_t client, bool focused)
{
    xcb_connection_t *c = x11Connection();
    if (!c || client == XCB_WINDOW_NONE)
        return;
    const xcb_atom_t xembed = x11Atom(c, "_XEMBED");
    if (xembed == XCB_ATOM_NONE)
        return;
    // XEmbed keeps activation and focus apart, so each change sends a pair: messages 1 and 4 on
    // gaining focus, 2 and 5 on losing it.
    send(c, client, xembed, focused ? kWindowActivate : kWindowDeactivate, 0);
    send(c, client, xembed, focused ? kFocusIn : kFocusOut, kFocusCurrent);
    xcb_flush(c);
}

void xembedPlaced(xcb_window_t client, int x, int y, int width, int height)
{
    xcb_connection_t *c = x11Connection();
    if (!c || client == XCB_WINDOW_NONE || width <= 0 || height <= 0)
        return;
    // Only reports a position and size; the window itself is neither moved nor resized.
    xcb_configure_notify_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CONFIGURE_NOTIFY;
    event.event = client;
    event.window = client;
    event.above_sibling = XCB_WINDOW_NONE;
    event.x = int16_t(x);
    event.y = int16_t(y);
    event.width = uint16_t(width);
    event.height = uint16_t(height);
    xcb_send_event(c, 0, client, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}
