#pragma once
// The two commands Claude Code runs. Both read one JSON object on standard input, put the event in
// the spool and exit 0 whatever happens; `hook` prints nothing, `statusline` prints the status
// line only.
namespace varnel::service {

// Our own work is bounded: past this much processor time, or when standard input stays open and
// silent this long, the command exits 0 on the spot.
constexpr double kCommandBudgetSeconds = 0.25;
// Waiting for the spool's lock (held by the service only while it empties the file) ends here;
// the event then goes to a file beside the spool.
constexpr double kLockWaitSeconds = 0.1;
// Last resort against a call that blocks for good.
constexpr double kCommandWallLimitSeconds = 2.0;
// The user's own chained status line gets this long before it is stopped.
constexpr double kChainBudgetSeconds = 3.0;

int runHook();
int runStatusLine();

} // namespace varnel::service
