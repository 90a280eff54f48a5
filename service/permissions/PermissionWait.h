#pragma once
// The hook's part in answering a permission request from Varnel. Only while the user has turned
// it on does a `PermissionRequest` hook wait: it hands the request to the service and asks every
// kPermissionPollSeconds whether the user answered in Varnel. Claude Code shows its own dialog
// meanwhile, so the wait never delays the user; it ends without a word (nothing printed, exit 0)
// when the chat moves on, Claude Code ends the hook, the service is gone, or time runs out.
#include "Paths.h"

#include <nlohmann/json.hpp>
#include <string>

namespace varnel::service {

// Whether the user lets Varnel answer: one stat of a file the service keeps, so that a hook with
// the switch off costs what it did before.
bool permissionAnswersOn(const Paths &paths);

// What the hook prints for this payload: Claude Code's decision when Varnel's user answered, else
// nothing. Returns at once for anything but an interactive chat's permission request.
std::string awaitPermissionAnswer(const std::string &payload, const std::string &entrypoint,
                                  int port, double deadline);

// The hook's output for a decision: "allow", or "deny" with the message Claude reads. Claude's
// questions are answered with "allow" and `updatedInput`: its own input, with the answers.
std::string permissionDecision(const std::string &behavior,
                               const nlohmann::json &updatedInput = nullptr);

// AskUserQuestion's input with the user's answers (one text per question, in their order) under
// "answers", keyed by each question's own text as Claude Code reads them; null when they do not
// fit the questions.
nlohmann::json answeredInput(const nlohmann::json &toolInput, const nlohmann::json &answers);

} // namespace varnel::service
