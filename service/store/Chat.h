#pragma once
// A chat as the service knows it, and one window of the plan limits: plain values.
#include "store/ClientProcess.h"

#include <optional>
#include <string>

namespace varnel::service {

struct Chat {
    std::string id;
    std::string title;
    std::string project;
    std::string link;
    // Observed from the hooks: "working", "needs_you", "done", "waiting" or "closed".
    std::string state = "done";
    std::string ask; // with "needs_you": "confirm" or "write"
    std::string reason;
    std::optional<int> contextPct;
    std::string model;
    bool terminal = true;
    std::string manual; // "", "needs" or "done": the user's mark, shown instead of `state`
    bool hidden = false;
    std::string compactTrigger; // "manual" or "auto" while the context is being compacted
    std::string permissionTool; // the tool of the permission dialog last shown
    bool titleFromClient = false; // the title is Claude Code's own name for the chat
    bool modelFromStatus = false; // the status line named the model (it beats the hooks' model id)
    // False for print mode and the SDKs: no one can answer a permission dialog there.
    bool interactive = true;
    ClientProcess client; // the process running the chat, when the hooks could tell
    double startedAt = 0;
    double updatedAt = 0; // last hook event
    double seenAt = 0;    // last event of any kind
    double closedAt = 0;
};

struct LimitWindow {
    std::string key; // as in the status line's rate_limits: "five_hour", "seven_day", ...
    double pct = 0;
    double resetsAt = 0;
    double seenAt = 0;
};

} // namespace varnel::service
