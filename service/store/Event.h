#pragma once
// One thing Claude Code told us: a hook event or a status-line update, reduced to the fields the
// service uses. The commands write events to the spool as one JSON line each; the service reads
// them back. Reduction happens in the command so that the spool never holds tool inputs, tool
// outputs or whole prompts, and stays small.
#include "store/ClientProcess.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::service {

enum class EventKind { Hook, Status };

// Where the chat runs, taken from the hook's environment.
struct Hints {
    std::string termProgram; // TERM_PROGRAM
    std::string entrypoint;  // CLAUDE_CODE_ENTRYPOINT
    // What the terminal says about the window or pane the chat runs in. Recorded as given (a value
    // too long or with control characters is dropped whole, never cut); the service decides what
    // it trusts when it builds the chat's link.
    std::string tmux;          // TMUX: "<socket>,<server pid>,<session>"
    std::string tmuxPane;      // TMUX_PANE: "%12"
    std::string kittyWindow;   // KITTY_WINDOW_ID
    std::string kittyListenOn; // KITTY_LISTEN_ON: "unix:/path" or "unix:@name"
    std::string weztermPane;   // WEZTERM_PANE
    std::string weztermSocket; // WEZTERM_UNIX_SOCKET
    std::string windowId;      // WINDOWID (X11)
    // The Claude Code process that ran the hook (hook events only).
    ClientProcess client;
    // True when these come from a hook command's own environment; events fed over HTTP have none.
    bool known = false;
};
Hints hintsFromEnvironment();

struct RateWindow {
    std::string key; // "five_hour", "seven_day", ...
    double pct = 0;
    double resetsAt = 0;
};

struct Event {
    EventKind kind = EventKind::Hook;
    double t = 0; // seconds since 1970, when the command ran
    std::string sessionId;
    std::string cwd;
    Hints hints;
    // Hook events.
    std::string name; // hook_event_name
    std::string prompt, toolName, message, notificationType, reason, source, trigger;
    std::string agentId;     // set when the event comes from inside a subagent
    std::string error;       // StopFailure: what went wrong ("rate_limit", "overloaded", ...)
    std::string lastMessage; // the end of Claude's last message in the turn (Stop, StopFailure)
    std::string hookModel;   // the model id hooks carry ("claude-opus-4-1-20250805")
    std::string mcpServer;   // Elicitation: the MCP server that asks
    // Both kinds: Claude Code's own name for the chat (session_title, or the status line's
    // session_name), when it has one.
    std::string clientTitle;
    // Status-line updates.
    std::string model, projectDir;
    std::optional<double> contextPct;
    std::vector<RateWindow> rateWindows;
};

// Prompts and messages are cut to this many bytes (on a UTF-8 boundary) before they are spooled.
constexpr size_t kMaxSpooledText = 400;

// The spool line (no trailing newline) for a raw hook or status-line payload; empty when the
// payload is not a JSON object or has nothing the service can use.
std::string makeSpoolLine(EventKind kind, std::string_view raw, const Hints &hints, double now);

// The event of one spool line; nothing for a malformed line or a spool header.
std::optional<Event> parseSpoolLine(std::string_view line);

// Cuts text to at most maxBytes without splitting a UTF-8 sequence.
std::string cutUtf8(std::string_view text, size_t maxBytes);
// The last maxBytes at most, starting on a UTF-8 sequence's first byte.
std::string tailUtf8(std::string_view text, size_t maxBytes);

} // namespace varnel::service
