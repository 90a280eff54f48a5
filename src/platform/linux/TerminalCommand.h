#pragma once
// Asking a chat's terminal something: tmux on the chat's server socket, "kitty @ --to <address>",
// "wezterm cli". Always one program with an argument list, never a shell, and never longer than
// the caller allows.
#include "model/ChatLink.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The terminals' programs; tests point them at stand-ins.
struct TerminalPrograms {
    QString tmux = QStringLiteral("tmux");
    QString kitty = QStringLiteral("kitty");
    QString wezterm = QStringLiteral("wezterm");
};

// How a chat's terminal is reached: its program, the arguments that go before every command
// (tmux: "-S <socket>"; kitty: "@ --to <address>"; WezTerm: "cli") and the environment to run it in.
struct TerminalCall {
    QString program;
    QStringList prefix;
    QProcessEnvironment environment;
};

// Nothing for an X11 target, which has no terminal to ask, and for a socket that is not one of
// the user's own (stale, another user's server, not a socket at all): such a server is never asked.
std::optional<TerminalCall> terminalCall(const FocusTarget &target, const TerminalPrograms &programs);

struct TerminalAnswer {
    enum class Outcome { Done, Failed, NotStarted, TimedOut };
    Outcome outcome = Outcome::Failed;
    // What the program printed, when the caller asked to keep it and it finished in time.
    QByteArray output;
};

// Runs `call.prefix + args`; a program still running after `timeoutMs` is killed. `done` is called
// once, on the calling thread, after this returned. Without `keepOutput` whatever the program
// prints is dropped; with it, an answer larger than any terminal's listing counts as failed.
void askTerminal(const TerminalCall &call, const QStringList &args, int timeoutMs, bool keepOutput,
                 std::function<void(const TerminalAnswer &)> done);
