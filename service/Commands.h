#pragma once
// The two commands Claude Code runs. Both read one JSON object on standard input, put the event in
// the spool and exit 0 whatever happens; `hook` prints nothing, `statusline` prints the status
// line only.
namespace varnel::service {

// Our own work is bounded by this watchdog: past it the command exits 0 on the spot.
constexpr double kCommandBudgetSeconds = 0.25;
// The user's own chained status line gets this long before it is stopped.
constexpr double kChainBudgetSeconds = 3.0;

int runHook();
int runStatusLine();

} // namespace varnel::service
