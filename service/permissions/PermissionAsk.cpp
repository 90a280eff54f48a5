/*
 * Turns a tool's name and JSON input into a small object of texts to show, and checks the
 * questions and answers that go with it. describeToolInput picks a branch by tool name, reads
 * texts through field and leaves out those that come back empty; for edits it adds up the counts
 * of changedLines and words them with summary. shownQuestions rebuilds a list from checked parts
 * or refuses it whole, and answersFit holds answers against such a list. No state is kept between
 * calls.
 */
#include "permissions/PermissionAsk.h"

#include "store/Event.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace varnel::service {

using nlohmann::json;

namespace {

// A command is shown whole as far as anyone reads it; other texts shorter.
constexpr size_t kMaxCommand = 4000;
constexpr size_t kMaxText = 1000;
constexpr size_t kMaxDetail = 600;
// What AskUserQuestion allows, and the longest texts of a question shown.
constexpr size_t kMaxQuestions = 4, kMinOptions = 2, kMaxOptions = 4;
constexpr size_t kMaxQuestionText = 1000, kMaxLabel = 200;
constexpr size_t kMaxAnswer = 2000;

// A missing key and a value that is not a string both give an empty text, which putIfAny then
// leaves out, so callers need no checks of their own.
std::string field(const json &input, const char *key, size_t max = kMaxText)
{
    const auto v = input.find(key);
    if (v == input.end() || !v->is_string())
        return {};
    return cutUtf8(v->get_ref<const std::string &>(), max);
}

// The views point into `text`, so it must outlive the result. A newline at the end adds no empty
// line: "a\nb\n" and "a\nb" both give 2 lines, and an empty text gives none.
std::vector<std::string_view> lines(const std::string &text)
{
    std::vector<std::string_view> out;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        out.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
    return out;
}

void putIfAny(json &out, const char *key, std::string value)
{
    if (!value.empty())
        out[key] = std::move(value);
}

// Lines removed and added between two texts, leaving out the lines they share at start and end.
std::pair<size_t, size_t> changedLines(const std::string &before, const std::string &after)
{
    const std::vector<std::string_view> a = lines(before), b = lines(after);
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    // The tail may only use lines the head left over, or a line would count twice and the
    // subtraction below would wrap. From "x\nx" to "x" the head takes 1, the tail 0, and the
    // result is 1 removed, 0 added.
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head
           && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    return {a.size() - head - tail, b.size() - head - tail};
}

// The singular is for a total of one line: 0 removed and 1 added ends in "riga", 1 and 1 in
// "righe".
std::string summary(size_t removed, size_t added)
{
    if (removed == 0 && added == 0)
        return {};
    return "+" + std::to_string(added) + " \u2212" + std::to_string(removed)
           + (added + removed == 1 ? " riga" : " righe");
}

// A text that is there and fits: one the user can read on a row and in a banner.
bool shortText(const json &v, size_t max)
{
    // The length is in bytes, so an accented letter in UTF-8 uses up more than one of `max`.
    return v.is_string() && !v.get_ref<const std::string &>().empty()
           && v.get_ref<const std::string &>().size() <= max;
}

} // namespace

// One bad question or option refuses the whole list, since answers are matched to questions by
// number and order, and a dropped question would shift them.
json shownQuestions(const json &questions)
{
    if (!questions.is_array() || questions.empty() || questions.size() > kMaxQuestions)
        return nullptr;
    json out = json::array();
    for (const json &q : questions) {
        if (!q.is_object())
            return nullptr;
        const auto options = q.find("options");
        if (!shortText(q.value("question", json()), kMaxQuestionText) || options == q.end()
            || !options->is_array() || options->size() < kMinOptions || options->size() > kMaxOptions)
            return nullptr;
        // The check above proved that "question" is there, which operator[] on a const object
        // requires. A missing header merely becomes empty, and a multiSelect that is not the
        // boolean true counts as false.
        json shown = {{"question", q["question"]},
                      {"header", field(q, "header", kMaxLabel)},
                      {"multiSelect", q.value("multiSelect", json(false)) == json(true)},
                      {"options", json::array()}};
        for (const json &o : *options) {
            if (!o.is_object() || !shortText(o.value("label", json()), kMaxLabel))
                return nullptr;
            shown["options"].push_back({{"label", o["label"]}, {"description", field(o, "description")}});
        }
        out.push_back(std::move(shown));
    }
    return out;
}

bool answersFit(const json &questions, const json &answers)
{
    if (!questions.is_array() || !answers.is_array() || answers.size() != questions.size())
        return false;
    // Bytes are compared as unsigned, so those of UTF-8 letters, 0x80 and up, pass, while tabs and
    // newlines are refused.
    for (const json &a : answers) {
        if (!shortText(a, kMaxAnswer))
            return false;
        // One line of text: nothing that could pass for a key press or a new paragraph.
        for (const unsigned char c : a.get_ref<const std::string &>())
            if (c < 0x20 || c == 0x7f)
                return false;
    }
    return true;
}

std::string lineChangeSummary(const std::string &before, const std::string &after)
{
    const auto [removed, added] = changedLines(before, after);
    return summary(removed, added);
}

json describeToolInput(const std::string &tool, const json &input)
{
    // "tool" is set before the input is looked at, so even an input that is no object gives a
    // usable result.
    json out = {{"tool", cutUtf8(tool, 80)}};
    if (!input.is_object())
        return out;
    if (tool == "Bash") {
        putIfAny(out, "command", field(input, "command", kMaxCommand));
        putIfAny(out, "description", field(input, "description"));
        return out;
    }
    if (tool == "Edit" || tool == "MultiEdit" || tool == "Write" || tool == "NotebookEdit") {
        std::string file = field(input, "file_path");
        if (file.empty())
            file = field(input, "notebook_path");
        putIfAny(out, "file", std::move(file));
        size_t removed = 0, added = 0;
        const auto count = [&](const json &edit, const char *beforeKey, const char *afterKey) {
            // SIZE_MAX keeps the texts whole, as the usual cut would lose lines from the count.
            // Without a `beforeKey` the old text is empty: a Write of 3 lines gives "+3 −0 righe",
            // even over an existing file.
            const auto [r, a] = changedLines(beforeKey ? field(edit, beforeKey, SIZE_MAX) : "",
                                             field(edit, afterKey, SIZE_MAX));
            removed += r;
            added += a;
        };
        if (tool == "Write") {
            count(input, nullptr, "content");
        } else if (tool == "NotebookEdit") {
            count(input, nullptr, "new_source");
        } else if (tool == "Edit") {
            count(input, "old_string", "new_string");
        } else if (const auto edits = input.find("edits"); edits != input.end() && edits->is_array()) {
            // Each edit is a hunk of its own: counted apart.
            for (const json &e : *edits)
                if (e.is_object())
                    count(e, "old_string", "new_string");
        }
        putIfAny(out, "diff", summary(removed, added));
        return out;
    }
    if (tool == "AskUserQuestion") {
        // A refused list leaves "tool" alone in the result, with no "questions" to answer.
        json questions = shownQuestions(input.value("questions", json()));
        if (!questions.is_null())
            out["questions"] = std::move(questions);
        return out;
    }
    if (tool == "WebFetch") {
        putIfAny(out, "url", field(input, "url"));
        putIfAny(out, "description", field(input, "prompt"));
        return out;
    }
    if (tool == "WebSearch") {
        putIfAny(out, "query", field(input, "query"));
        return out;
    }
    // Another tool (an MCP server's, a future one): its input as it came, shortened.
    if (!input.empty()) {
        // With `replace`, invalid UTF-8 is substituted; the default handler would throw. The
        // ellipsis comes after the cut, so it is not counted in kMaxDetail.
        const std::string text = input.dump(-1, ' ', false, json::error_handler_t::replace);
        out["detail"] = text.size() > kMaxDetail ? cutUtf8(text, kMaxDetail) + "\u2026" : text;
    }
    return out;
}

} // namespace varnel::service
