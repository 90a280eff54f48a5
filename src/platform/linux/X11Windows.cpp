/*
 * Answers questions about windows by reading properties and the window tree over the X connection.
 * The functions look atoms up by name and then block on the server's replies, which they must free
 * themselves; a failed read becomes an empty result, not an error. Nothing is cached, and a window
 * may be gone by the time a result is used.
 */
#include "platform/linux/X11Windows.h"

#include "platform/linux/XcbAtoms.h"

#include <cstdlib>
#include <cstring>

namespace {

// The first 32-bit value of a property of `type`; nothing when it is unset or of another kind.
std::optional<quint32> cardinal(xcb_connection_t *c, xcb_window_t window, const char *name, xcb_atom_t type)
{
    const xcb_atom_t property = x11Atom(c, name);
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1), nullptr);
    if (!r)
        return std::nullopt;
    std::optional<quint32> value;
    // A property of another type comes back without value bytes, so the length test rejects it, as
    // it does an unset one.
    if (r->format == 32 && xcb_get_property_value_length(r) >= 4) {
        quint32 v = 0;
        std::memcpy(&v, xcb_get_property_value(r), sizeof v);
        value = v;
    }
    std::free(r);
    return value;
}

// Asks for zero bytes of the value, since the reply's type alone tells whether the property is
// set.
bool hasProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property)
{
    if (property == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
    const bool has = r && r->type != XCB_ATOM_NONE;
    std::free(r);
    return has;
}

} // namespace

std::optional<xcb_window_t> x11TopLevel(xcb_connection_t *c, xcb_window_t window)
{
    const xcb_window_t root = x11Root(c);
    const xcb_atom_t wmState = x11Atom(c, "WM_STATE");
    xcb_window_t w = window;
    // At most 64 steps up; after that the window reached so far is returned.
    for (int depth = 0; depth < 64; ++depth) {
        xcb_generic_error_t *error = nullptr;
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), &error);
        if (!tree) {
            std::free(error);
            return std::nullopt;
        }
        const xcb_window_t parent = tree->parent;
        std::free(tree);
        // WM_STATE wins over position: with text area 30 inside client 20 inside frame 10, a walk
        // from 30 returns 20 if that carries WM_STATE, and 10 if none of them does.
        if (hasProperty(c, w, wmState) || parent == root || parent == XCB_WINDOW_NONE)
            return w;
        w = parent;
    }
    return w;
}

xcb_window_t x11ActiveWindow(xcb_connection_t *c)
{
    const xcb_window_t root = x11Root(c);
    if (root == XCB_WINDOW_NONE)
        return XCB_WINDOW_NONE;
    return cardinal(c, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW).value_or(XCB_WINDOW_NONE);
}

quint32 x11WindowPid(xcb_connection_t *c, xcb_window_t window)
{
    return cardinal(c, window, "_NET_WM_PID", XCB_ATOM_CARDINAL).value_or(0);
}

QList<xcb_window_t> x11ClientList(xcb_connection_t *c)
{
    QList<xcb_window_t> windows;
    const xcb_atom_t list = x11Atom(c, "_NET_CLIENT_LIST");
    if (list == XCB_ATOM_NONE)
        return windows;
    // A desktop's worth of windows; a longer list is not a window manager's.
    constexpr uint32_t kMaxWindows = 4096;
    // The length is counted in 32-bit units, so up to 4096 ids (16384 bytes) are read and the rest
    // of a longer list is left out.
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, x11Root(c), list, XCB_ATOM_WINDOW, 0, kMaxWindows), nullptr);
    if (!r)
        return windows;
    if (r->format == 32) {
        const int count = xcb_get_property_value_length(r) / 4;
        const auto *ids = static_cast<const xcb_window_t *>(xcb_get_property_value(r));
        windows.reserve(count);
        for (int i = 0; i < count; ++i)
            windows.append(ids[i]);
    }
    std::free(r);
    return windows;
}
