#pragma once
// What a permission request asks, in words the user can judge at a glance: the tool and the part
// of its input that matters (the command, the file with a short count of the lines it changes,
// the address). Made by the hook from Claude Code's `tool_name` and `tool_input`; shown by the
// dashboard on the chat's row and in its banner.
#include <nlohmann/json.hpp>
#include <string>

namespace varnel::service {

// {"tool": ..., and what applies of "command", "description", "file", "diff", "url", "query",
// "detail"}. Long texts are cut; an input of a tool we do not know is shown as compact JSON.
nlohmann::json describeToolInput(const std::string &tool, const nlohmann::json &input);

// Claude's multiple-choice questions (AskUserQuestion's `questions`) as they are shown: 1 to 4
// questions, each with "question", "header", "multiSelect" and 2 to 4 "options" of "label" and
// "description", texts cut. Null when `questions` is not such a list: then the terminal alone
// can answer.
nlohmann::json shownQuestions(const nlohmann::json &questions);

// The texts of a request that are shown, and the longest each may be (a command is cut there by
// the hook already).
constexpr const char *kShownTexts[] = {"tool", "command", "description", "file", "diff", "url", "query", "detail"};
constexpr size_t kMaxShownText = 4000;

// Whether `answers` answers `questions` (as shownQuestions gives them): a list with one short,
// single-line, non-empty text per question, in their order. Several choices of a multi-select
// question are one text, comma-separated, as Claude Code takes them; free text is allowed.
bool answersFit(const nlohmann::json &questions, const nlohmann::json &answers);

// "+12 −3 righe": the lines an edit adds and removes (lines both texts share at their start and
// end do not count). Empty when nothing changes.
std::string lineChangeSummary(const std::string &before, const std::string &after);

} // namespace varnel::service
