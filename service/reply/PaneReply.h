#pragma once
// A short reply typed into the terminal pane of a chat that waits for its next prompt: the text
// and Enter, through the terminal's own command (tmux send-keys -l, kitty @ send-text, wezterm cli
// send-text), run from an argument list, never a shell. It is typed only while that pane's
// foreground process is still the chat's own Claude Code process (the pid and start time its hooks
// recorded): a pane that runs a shell, or anything else, gets nothing.
#include "store/ClientProcess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::service {

// The longest reply, in bytes.
constexpr size_t kMaxReplyBytes = 2000;

struct Pane {
    enum class Kind { None, Tmux, Kitty, WezTerm };
    Kind kind = Kind::None;
    // tmux: the server's socket; kitty: "unix:<path>" or "unix:@<name>"; WezTerm: its socket or "".
    std::string socket;
    // tmux: "%<n>"; kitty: the window's number; WezTerm: the pane's number.
    std::string id;
};

// The pane a chat's link names: only the links this service makes (store/ChatLink.h), checked
// again; Kind::None for anything else.
Pane paneOfLink(const std::string &link, const std::vector<std::string> &socketRoots);

// One line of 1 to kMaxReplyBytes bytes without control characters: nothing in it can act as a
// key of its own (Enter, Esc, an escape sequence).
bool replyFits(const std::string &text);

struct PaneCommand {
    std::vector<std::string> argv;
    std::vector<std::string> env; // "NAME=value" added to the service's own environment
    std::string input;            // written to its standard input
};

// Asks the terminal which terminal device the pane has (tmux, WezTerm) or which process runs in
// the window (kitty).
PaneCommand paneQuery(const Pane &pane);
// Types `text`, then Enter.
std::vector<PaneCommand> typingCommands(const Pane &pane, const std::string &text);

// The pane's terminal device, as /proc/<pid>/stat spells a controlling terminal, from what
// paneQuery printed; 0 when it cannot tell.
uint64_t paneTerminal(const Pane &pane, const std::string &queryOutput);

struct CommandRun {
    int status = -1; // the exit status; -1 when it did not run or overstayed
    std::string out;
};
CommandRun runPaneCommand(const PaneCommand &command, double timeoutSeconds);

// Whether `client` is the process in the foreground of terminal `tty`.
bool inForeground(const ClientProcess &client, uint64_t tty);

// Types the reply into the pane: "" once typed; otherwise the sentence for the user that says
// why nothing was typed.
std::string sendReply(const Pane &pane, const ClientProcess &client, const std::string &text);

} // namespace varnel::service
