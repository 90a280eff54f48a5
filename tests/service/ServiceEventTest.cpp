// The reduction a command applies before spooling: the fields the service uses survive, whatever
// surrounds them; everything else (tool inputs and outputs) stays out of the spool.
#include "Event.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vs = varnel::service;
using nlohmann::json;

// Sends each raw payload through makeSpoolLine and back through parseSpoolLine. An empty line
// means the input was refused: the text must be one complete JSON object, even in the parts that
// are thrown away, and must carry the needed fields.
TEST(SpoolLines, HookFieldsSurviveAnySurroundings)
{
    const struct {
        const char *name;
        std::string raw;
        bool usable;
    } cases[] = {
        {"plain", R"({"session_id":"a","hook_event_name":"Stop"})", true},
        {"spaces_and_newlines", "{\n  \"session_id\" : \"a\" ,\n\t\"hook_event_name\":\"Stop\"\n}\n", true},
        {"braces_and_quotes_in_strings",
         R"({"tool_input":{"command":"echo \"}\" ]] {{ \\\" done"},"session_id":"a","hook_event_name":"Stop"})", true},
        {"nested_arrays_after",
         R"({"session_id":"a","hook_event_name":"Stop","tool_response":[[1,2,{"x":[]}],"]",null,true,-1.5e3]})", true},
        {"escaped_unicode", R"({"session_id":"a","hook_event_name":"Stop","prompt":"caff\u00e8 \ud83d\ude00"})", true},
        {"unterminated_string", R"({"session_id":"a","hook_event_name":"Stop","x":"oops})", false},
        {"unbalanced", R"({"session_id":"a","hook_event_name":"Stop","x":[1,2})", false},
        {"trailing_garbage", R"({"session_id":"a","hook_event_name":"Stop"} extra)", false},
        {"kept_value_invalid", R"({"session_id":tru,"hook_event_name":"Stop"})", false},
        {"not_an_object", R"("session_id")", false},
        {"empty_object", "{}", false},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        vs::Hints hints;
        hints.termProgram = "tmux";
        hints.entrypoint = "cli";
        // The time 1000.5 has an exact binary form, so it can be compared for equality after the
        // trip through text.
        const std::string line = vs::makeSpoolLine(vs::EventKind::Hook, tc.raw, hints, 1000.5);
        ASSERT_EQ(!line.empty(), tc.usable) << line;
        if (!tc.usable)
            continue;
        // Searching for the common prefix covers both tool_input and tool_response, keys and
        // content alike.
        EXPECT_EQ(line.find("tool_"), std::string::npos) << line;
        const auto e = vs::parseSpoolLine(line);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->sessionId, "a");
        EXPECT_EQ(e->name, "Stop");
        EXPECT_EQ(e->t, 1000.5);
        EXPECT_EQ(e->hints.termProgram, "tmux");
        EXPECT_EQ(e->hints.entrypoint, "cli");
        if (std::string(tc.name) == "escaped_unicode") {
            EXPECT_EQ(e->prompt, "caffè 😀");
        }
    }
}

TEST(SpoolLines, LongPromptsAreCutOnACharacterBoundary)
{
    std::string prompt;
    // Each è takes two bytes in UTF-8, so the loop ends at exactly 1000 bytes, or 500 characters.
    while (prompt.size() < 1000)
        prompt += "è";
    const json raw = {{"session_id", "a"}, {"hook_event_name", "UserPromptSubmit"}, {"prompt", prompt}};
    const auto e = vs::parseSpoolLine(vs::makeSpoolLine(vs::EventKind::Hook, raw.dump(), {}, 1));
    ASSERT_TRUE(e.has_value());
    // An exact match needs kMaxSpooledText to be even and no more than 1000. With an odd limit
    // such as 301, a cut between characters would leave 300 bytes, and this check would have to
    // change with the constant.
    EXPECT_EQ(e->prompt.size(), vs::kMaxSpooledText);
    EXPECT_EQ(e->prompt, prompt.substr(0, vs::kMaxSpooledText));
}

TEST(SpoolLines, StatusFieldsAndRateLimits)
{
    const json raw = {
        {"session_id", "s"},
        {"cwd", "/w/app"},
        {"model", {{"id", "claude-opus"}, {"display_name", "Opus 4.1"}}},
        {"workspace", {{"current_dir", "/w/app/src"}, {"project_dir", "/w/app"}}},
        {"context_window", {{"used_percentage", 26.4}}},
        {"rate_limits",
         {{"five_hour", {{"used_percentage", 42}, {"resets_at", 1781290000}}},
          {"seven_day", {{"used_percentage", "36"}, {"resets_at", 1781730000}}},
          {"seven_day_opus", {{"used_percentage", 3}}}}},
        {"cost", {{"total_cost_usd", 0.38}}},
    };
    const auto e = vs::parseSpoolLine(vs::makeSpoolLine(vs::EventKind::Status, raw.dump(), {}, 5));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, vs::EventKind::Status);
    // The display name is used, not the id beside it.
    EXPECT_EQ(e->model, "Opus 4.1");
    EXPECT_EQ(e->projectDir, "/w/app");
    // The JSON library writes doubles with enough digits to read back the same value, so 26.4
    // compares equal.
    EXPECT_EQ(e->contextPct, 26.4);
    ASSERT_EQ(e->rateWindows.size(), 2u); // the text percentage is not a number
    // The windows are checked by position. The JSON library sorts object keys, which here is also
    // the order they are written in above, and the rejected seven_day leaves no gap between the
    // two that remain.
    EXPECT_EQ(e->rateWindows[0].key, "five_hour");
    EXPECT_EQ(e->rateWindows[0].pct, 42);
    EXPECT_EQ(e->rateWindows[0].resetsAt, 1781290000);
    EXPECT_EQ(e->rateWindows[1].key, "seven_day_opus");
    // A window without a reset time is kept, with 0 standing for unknown.
    EXPECT_EQ(e->rateWindows[1].resetsAt, 0);

    // Nothing but a folder is nothing worth spooling.
    EXPECT_EQ(vs::makeSpoolLine(vs::EventKind::Status, R"({"cwd":"/w"})", {}, 5), "");
}

// The spool begins with a header line once it has been restarted, so a reader may hand every line
// to the parser and must get no event for that one. The other lines lack a payload, name an
// unknown kind or are not objects; in the last, only the text in place of the time is wrong.
TEST(SpoolLines, MalformedLinesAndHeadersAreNotEvents)
{
    for (const std::string line : {"", "{", "{\"spool\":123}", "[]", R"({"v":1,"k":"hook","t":1})",
                                   R"({"v":1,"k":"other","t":1,"p":{}})",
                                   R"({"v":1,"k":"hook","t":"x","p":{"session_id":"a","hook_event_name":"Stop"}})"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(vs::parseSpoolLine(line).has_value());
    }
}
