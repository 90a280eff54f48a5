/*
 * Builds the JSON that tests feed to the service as hook events and status lines. The prompt, tool
 * and notification builders go through one common hook builder, which lays down the shared fields
 * and merges the event's own on top, while the status line has a separate shape with optional
 * parts.
 */
#pragma once
// Hook and status-line payloads shaped as Claude Code sends them.
#include <nlohmann/json.hpp>
#include <string>

namespace varnel::test {

using nlohmann::json;

inline json hookPayload(const std::string &sid, const std::string &event, json extra = json::object(),
                        const std::string &cwd = "/home/ada/src/orbit")
{
    json p = {{"session_id", sid},
              {"transcript_path", "/home/ada/.claude/projects/-home-ada-src-orbit/" + sid + ".jsonl"},
              {"cwd", cwd},
              {"permission_mode", "default"},
              {"hook_event_name", event}};
    // Extra fields are merged last, so a test can also replace a base field, such as
    // permission_mode, by passing the same key.
    for (auto &[k, v] : extra.items())
        p[k] = v;
    return p;
}

inline json promptPayload(const std::string &sid, const std::string &prompt)
{
    return hookPayload(sid, "UserPromptSubmit", {{"prompt", prompt}});
}

inline json toolPayload(const std::string &sid, const std::string &event, const std::string &tool)
{
    json extra = {{"tool_name", tool}, {"tool_input", {{"command", "make test"}, {"description", "Run tests"}}}};
    // Only a finished call has a result, so other events, such as PreToolUse, carry just the name
    // and input.
    if (event == "PostToolUse")
        extra["tool_response"] = {{"stdout", "ok"}, {"stderr", ""}, {"interrupted", false}};
    return hookPayload(sid, event, extra);
}

inline json notificationPayload(const std::string &sid, const std::string &type)
{
    // Types other than permission_prompt get the waiting text.
    return hookPayload(sid, "Notification",
                       {{"message", type == "permission_prompt" ? "Claude needs your permission to use Bash"
                                                                : "Claude is waiting for your input"},
                        {"notification_type", type}});
}

inline json statusPayload(const std::string &sid, const std::string &model, json contextPct,
                          json rateLimits = nullptr, const std::string &dir = "/home/ada/src/orbit")
{
    json p = {{"session_id", sid},
              {"transcript_path", "/home/ada/.claude/projects/x/" + sid + ".jsonl"},
              {"cwd", dir},
              {"version", "2.0.14"},
              {"model", {{"id", "claude-opus-4-1"}, {"display_name", model}}},
              {"workspace", {{"current_dir", dir}, {"project_dir", dir}}},
              {"cost", {{"total_cost_usd", 0.38}, {"total_duration_ms", 5400000}}}};
    // A null percentage leaves the whole context_window object out instead of sending a null
    // inside it; rate_limits below follows the same rule, and null is its default.
    if (!contextPct.is_null())
        p["context_window"] = {{"context_window_size", 200000}, {"used_percentage", contextPct}};
    if (!rateLimits.is_null())
        p["rate_limits"] = rateLimits;
    return p;
}

inline json rateLimits(double fivePct, double fiveReset, double weekPct, double weekReset)
{
    return {{"five_hour", {{"used_percentage", fivePct}, {"resets_at", fiveReset}}},
            {"seven_day", {{"used_percentage", weekPct}, {"resets_at", weekReset}}}};
}

} // namespace varnel::test
