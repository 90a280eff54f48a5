#include "permissions/PermissionWait.h"

#include "Clock.h"
#include "http/LoopbackHttp.h"
#include "permissions/PermissionAsk.h"
#include "permissions/PermissionDesk.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace varnel::service {

using nlohmann::json;

namespace {

// Each exchange with the service on loopback takes well under a millisecond; a service that
// takes this long is as good as gone.
constexpr double kExchangeSeconds = 2;

std::string text(const json &j, const char *key)
{
    const auto v = j.find(key);
    return v != j.end() && v->is_string() ? v->get<std::string>() : std::string();
}

} // namespace

bool permissionAnswersOn(const Paths &paths)
{
    struct stat st {};
    return !paths.answerSwitch.empty() && ::lstat(paths.answerSwitch.c_str(), &st) == 0
           && S_ISREG(st.st_mode) && st.st_uid == ::getuid();
}

std::string permissionDecision(const std::string &behavior, const json &updatedInput)
{
    json decision = {{"behavior", behavior}};
    if (behavior == "deny")
        decision["message"] = "L'utente ha rifiutato il permesso da Varnel.";
    if (!updatedInput.is_null())
        decision["updatedInput"] = updatedInput;
    return json{{"hookSpecificOutput",
                 {{"hookEventName", "PermissionRequest"}, {"decision", std::move(decision)}}}}
               .dump();
}

json answeredInput(const json &toolInput, const json &answers)
{
    // The service said which answer goes with which question by their order; the texts that
    // name them come from Claude Code's own input, never from what travelled.
    const json questions = toolInput.is_object() ? shownQuestions(toolInput.value("questions", json()))
                                                 : json();
    if (questions.is_null() || !answersFit(questions, answers))
        return nullptr;
    json out = toolInput;
    json keyed = json::object();
    for (size_t i = 0; i < questions.size(); ++i)
        keyed[questions[i]["question"].get<std::string>()] = answers[i];
    out["answers"] = std::move(keyed);
    return out;
}

std::string awaitPermissionAnswer(const std::string &payload, const std::string &entrypoint,
                                  int port, double deadline)
{
    // Print mode and the SDKs show no dialog and decide on their own: nothing to wait for.
    if (entrypoint.rfind("sdk", 0) == 0)
        return {};
    const json in = json::parse(payload, nullptr, false);
    if (!in.is_object() || text(in, "hook_event_name") != "PermissionRequest")
        return {};
    const std::string sessionId = text(in, "session_id");
    if (sessionId.empty())
        return {};
    const auto found = in.find("tool_input");
    const json input = found != in.end() ? *found : json();
    const json ask = describeToolInput(text(in, "tool_name"), input);
    const bool questions = ask.contains("questions");
    const json request = {{"session_id", sessionId}, {"agent_id", text(in, "agent_id")}, {"ask", ask}};
    const auto opened = loopbackRequest(port, "POST", "/api/permission/open",
                                        request.dump(-1, ' ', false, json::error_handler_t::replace),
                                        kExchangeSeconds);
    if (opened.status != 200)
        return {};
    const std::string id = text(json::parse(opened.body, nullptr, false), "id");
    if (id.empty())
        return {};

    while (monotonicSeconds() + kPermissionPollSeconds < deadline) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kPermissionPollSeconds));
        const auto asked = loopbackRequest(port, "GET", "/api/permission", "", kExchangeSeconds,
                                           {{"X-Varnel-Request", id}});
        if (asked.status != 200)
            return {}; // the service is gone, or forgot the request
        const json answer = json::parse(asked.body, nullptr, false);
        const std::string status = answer.is_object() ? text(answer, "status") : "";
        if (questions && status == "allow") {
            // Answers that do not fit leave the question to the terminal.
            const json updated = answeredInput(input, answer.value("answers", json()));
            return updated.is_null() ? std::string() : permissionDecision(status, updated);
        }
        if (status == "allow" || status == "deny")
            return permissionDecision(status);
        if (status != "pending")
            return {}; // the chat moved on
    }
    return {};
}

} // namespace varnel::service
