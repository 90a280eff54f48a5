#pragma once
// The chat's link: where a click on the chat should land. An editor's integrated terminal gets the
// editor's own URL for the folder; a tmux pane, a kitty window, a WezTerm pane or an X11 window
// gets a link of the application's own scheme that names the target, which the application
// focuses itself:
//
//   varnel-focus://tmux?socket=<path>&pane=%25<n>[&window=<x11 id>]
//   varnel-focus://kitty?to=unix%3A<path or @name>&window=<n>
//   varnel-focus://wezterm?pane=<n>[&socket=<path>]
//   varnel-focus://x11?window=<n>[&pid=<n>&start=<clock ticks after boot>]
//   vscode://file/<absolute folder>
//   varnel-focus://process?pid=<n>&start=<clock ticks after boot>
//
// Only identifiers of the shapes the terminals produce are accepted (numbers, "%<n>" panes, socket
// paths under the user's runtime or temporary folders); anything else gives no link at all. A chat
// whose terminal says nothing usable (foot, a Wayland konsole without tmux) gets a link naming its
// client process instead: the application walks up from it to the window that holds it. The start
// time goes along so that a reused process id names nothing.
#include "store/Event.h"

#include <string>
#include <string_view>
#include <vector>

namespace varnel::service {

// Where sockets may live: /tmp, /run/user/<uid>, and this process's TMPDIR and XDG_RUNTIME_DIR
// when they are plain absolute folders.
std::vector<std::string> socketRootsFromEnvironment();

// The best link for a chat run where `hints` say, with working folder `cwd`; "" when none.
std::string chatLinkFor(const Hints &hints, const std::string &cwd,
                        const std::vector<std::string> &socketRoots);

// The link naming `client`, "" when it is unknown or was recorded in a pid namespace other than
// `ownNamespace` (its id would name another process here).
std::string processLink(const ClientProcess &client, uint64_t ownNamespace);

// The pieces, for the rules' own tests.
bool isPlainNumber(std::string_view s);
bool isSafeSocketPath(std::string_view path, const std::vector<std::string> &roots);
// RFC 3986 percent-encoding; '/' is kept when keepSlash.
std::string percentEncode(std::string_view s, bool keepSlash);

} // namespace varnel::service
