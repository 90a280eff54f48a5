// What the service makes of realistic sequences of Claude Code events, the user's marks and hides,
// and the plan limits, all through the real binary and its real commands.
#include "Payloads.h"
#include "ServiceHarness.h"

#include <gtest/gtest.h>
#include <memory>

using namespace varnel::test;
using nlohmann::json;

namespace {

// Feeds a running service with hook payloads, status lines and HTTP posts, then checks the JSON
// state it answers with. One LiveService is started before the first test and stopped after the
// last, so chats and plan limits left by one test are still there in the next; tests stay apart by
// using session ids of their own. Events go in through send(), and settled() then polls the state
// until the chat looks as expected, because a finished command is not taken as proof that the
// state shows its event. The demo test counts every chat, so it starts a separate service with its
// own home and port.
class ServiceRules : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        live = std::make_unique<LiveService>();
        ASSERT_TRUE(live->process.start());
    }
    static void TearDownTestSuite()
    {
        // The process is stopped while the LiveService that holds it still exists. The reset then
        // destroys the object here rather than during static destruction, after main has returned.
        live->process.stop();
        live.reset();
    }

    // Runs the hook command for one event and waits for it to exit. The output must stay empty
    // because Claude Code reads a hook's standard output, and for some events adds it to the
    // conversation. The checks are EXPECTs, so a failure is reported and the rest of the sequence
    // is still sent.
    static void send(const json &payload, const std::vector<std::string> &env = {})
    {
        const RunResult r = live->hook(payload, env);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
    }

    // The chat once it exists and satisfies pred (or the last answer, after a generous guard).
    static json settled(const std::string &id, const std::function<bool(const json &)> &pred)
    {
        // The null check comes first so that pred never gets a missing chat: many predicates index
        // the object directly, which is not allowed on a const null. If the chat never appears,
        // the caller gets null back.
        const json s = live->process.waitFor([&](const json &st) {
            const json c = findSession(st, id);
            return !c.is_null() && pred(c);
        });
        return findSession(s, id);
    }

    static std::unique_ptr<LiveService> live;
};

std::unique_ptr<LiveService> ServiceRules::live;

// One row of the table: the events in sending order and the chat expected after the last of them.
// The name also becomes part of the session id, so two rows with the same name would feed one
// chat. askKind is a json so that nullptr can say that no ask is expected.
struct Sequence {
    const char *name;
    std::vector<json> events; // session ids are filled in
    const char *state;
    json askKind; // null or "confirm"/"write"
    const char *vis;
    const char *reason;
};

// Several rows differ in a single event, to pin down one rule. An idle_prompt after a prompt alone
// gives needs_you with "write", but after a Stop the chat stays done. A SessionStart from
// "compact" gives working after an automatic PreCompact and done after a manual one. After
// SessionEnd a PostToolUse changes nothing, while a SessionStart from "resume" brings the chat
// back as done.
std::vector<Sequence> sequences()
{
    // Only a placeholder for the payload builders: withSession() puts the row's own id into each
    // event before it is sent.
    const std::string s = "";
    // Reasons are compared word for word, so a change to the service's wording must be made here
    // too. In the first row the PermissionRequest names the tool, and the notification that
    // follows must not replace "Permesso: Bash" with the general "Permesso richiesto" of the next
    // two rows.
    return {
        {"permission_prompt",
         {promptPayload(s, "Run the tests"), toolPayload(s, "PreToolUse", "Bash"),
          toolPayload(s, "PermissionRequest", "Bash"), notificationPayload(s, "permission_prompt")},
         "needs_you", "confirm", "visible", "Permesso: Bash"},
        {"permission_from_notification_only",
         {promptPayload(s, "Deploy"), notificationPayload(s, "permission_prompt")},
         "needs_you", "confirm", "visible", "Permesso richiesto"},
        {"permission_from_an_untyped_notification",
         {promptPayload(s, "Deploy"), hookPayload(s, "Notification", {{"message", "Claude needs your permission to use Write"}})},
         "needs_you", "confirm", "visible", "Permesso richiesto"},
        {"permission_granted_work_resumes",
         {promptPayload(s, "Run the tests"), toolPayload(s, "PermissionRequest", "Bash"),
          toolPayload(s, "PostToolUse", "Bash")},
         "working", nullptr, "visible", "Al lavoro"},
        {"choice_to_confirm",
         {promptPayload(s, "Pick a library"), toolPayload(s, "PreToolUse", "AskUserQuestion")},
         "needs_you", "confirm", "visible", "Una domanda per te"},
        {"users_turn_to_write",
         {promptPayload(s, "File a ticket"), hookPayload(s, "Notification", {{"notification_type", "elicitation_dialog"}, {"message", "MCP server needs input"}})},
         "needs_you", "write", "visible", "Richiesta di dati"},
        {"idle_while_thought_busy",
         {promptPayload(s, "Refactor"), notificationPayload(s, "idle_prompt")},
         "needs_you", "write", "visible", "Aspetta la tua risposta"},
        {"finished_turn",
         {promptPayload(s, "Refactor"), toolPayload(s, "PreToolUse", "Edit"),
          toolPayload(s, "PostToolUse", "Edit"), hookPayload(s, "Stop", {{"stop_hook_active", false}})},
         "done", nullptr, "visible", "Turno concluso"},
        {"finished_turn_stays_done_when_idle",
         {promptPayload(s, "Refactor"), hookPayload(s, "Stop"), notificationPayload(s, "idle_prompt")},
         "done", nullptr, "visible", "Turno concluso"},
        {"closed_chat",
         {promptPayload(s, "Refactor"), hookPayload(s, "Stop"), hookPayload(s, "SessionEnd", {{"reason", "prompt_input_exit"}})},
         "closed", nullptr, "closed", ""},
        {"late_events_after_close_are_ignored",
         {promptPayload(s, "Refactor"), hookPayload(s, "SessionEnd", {{"reason", "other"}}),
          toolPayload(s, "PostToolUse", "Bash")},
         "closed", nullptr, "closed", ""},
        {"resumed_after_close",
         {promptPayload(s, "Refactor"), hookPayload(s, "SessionEnd", {{"reason", "other"}}),
          hookPayload(s, "SessionStart", {{"source", "resume"}})},
         "done", nullptr, "visible", "Ripresa"},
        {"compacting",
         {promptPayload(s, "Long job"), hookPayload(s, "PreCompact", {{"trigger", "auto"}})},
         "waiting", nullptr, "visible", "Compatta il contesto"},
        {"compacted_automatically_goes_on",
         {promptPayload(s, "Long job"), hookPayload(s, "PreCompact", {{"trigger", "auto"}}),
          hookPayload(s, "SessionStart", {{"source", "compact"}})},
         "working", nullptr, "visible", "Al lavoro"},
        {"compacted_by_hand_waits_for_the_user",
         {promptPayload(s, "/compact"), hookPayload(s, "PreCompact", {{"trigger", "manual"}}),
          hookPayload(s, "SessionStart", {{"source", "compact"}})},
         "done", nullptr, "visible", "Contesto compattato"},
        {"new_chat",
         {hookPayload(s, "SessionStart", {{"source", "startup"}})},
         "done", nullptr, "visible", "Nuova chat"},
    };
}

// Takes the payload by value, so the id is written into a copy and the table's row stays as it
// was.
json withSession(json payload, const std::string &sid)
{
    payload["session_id"] = sid;
    return payload;
}

} // namespace

TEST_F(ServiceRules, SequencesOfHookEventsGiveTheExpectedChat)
{
    for (const Sequence &seq : sequences()) {
        SCOPED_TRACE(seq.name);
        const std::string sid = std::string("seq-") + seq.name;
        for (const json &e : seq.events)
            send(withSession(e, sid));
        // State and reason are awaited together, since an earlier event of the row may already
        // give the same state with another reason. value() with a literal default returns a
        // std::string, so these comparisons are of text, not of pointers. If the pair never comes,
        // the last answer is returned and the checks below show which field differs.
        const json c = settled(sid, [&](const json &chat) {
            return chat.value("state", "") == seq.state && chat.value("reason", "") == seq.reason;
        });
        // Must be fatal: c is const, and the lookups below may not be made on a null value. It
        // also ends the whole test, so the rows after a missing chat are not run.
        ASSERT_FALSE(c.is_null());
        EXPECT_EQ(c["state"], seq.state);
        EXPECT_EQ(c["vis"], seq.vis);
        EXPECT_EQ(c["reason"], seq.reason);
        // Without an expected kind the whole ask must be null, not an object with an empty kind.
        // Otherwise only the kind is compared, and other fields of the ask are left free.
        if (seq.askKind.is_null())
            EXPECT_TRUE(c["ask"].is_null()) << c.dump();
        else
            EXPECT_EQ(c["ask"]["kind"], seq.askKind) << c.dump();
        // No row marks its chat, so manual must be null even where the state is needs_you or done.
        // The times depend on the run, so only their type is checked.
        EXPECT_TRUE(c["manual"].is_null());
        EXPECT_EQ(c["link"], "");
        EXPECT_EQ(c["project"], "orbit");
        EXPECT_TRUE(c["startedAt"].is_number_integer());
        EXPECT_TRUE(c["updatedAt"].is_number_integer());
    }
}

TEST_F(ServiceRules, TitleComesFromTheFirstRealPrompt)
{
    const std::string sid = "title-1";
    send(hookPayload(sid, "SessionStart", {{"source", "startup"}}));
    send(promptPayload(sid, "/clear"));
    // Until then the chat has no title at all, rather than a blank one.
    EXPECT_TRUE(settled(sid, [](const json &) { return true; })["title"].is_null());
    // Runs of spaces, tabs and newlines become one space and the leading ones go. The result is
    // cut after 60 characters, here in the middle of "legale", and "…" is added as the 61st. The
    // accented letters lie beyond the cut, so the kept part has as many bytes as characters.
    send(promptPayload(sid, "  Sistema   il parser\n delle date:\tgestisci i fusi orari, l'ora legale e i secondi intercalari già visti"));
    send(promptPayload(sid, "Second prompt must not rename the chat"));
    // The title is null until a real prompt arrives, and value("title", "") would throw on a null
    // that is present, so the type is tested instead.
    const json c = settled(sid, [](const json &chat) { return chat["title"].is_string(); });
    EXPECT_EQ(c["title"], "Sistema il parser delle date: gestisci i fusi orari, l'ora l…");
}

TEST_F(ServiceRules, ProjectIsTheFolderNameAndStatusLineRefinesIt)
{
    const std::string sid = "project-1";
    // The trailing slash must not yield an empty name: "/srv/work/billing-api/" gives
    // "billing-api". The status line below reports another folder and the project follows it. One
    // name is the start of the other, so the waits compare the whole string.
    send(hookPayload(sid, "SessionStart", {{"source", "startup"}}, "/srv/work/billing-api/"));
    json c = settled(sid, [](const json &chat) { return chat.value("project", "") == "billing-api"; });
    EXPECT_EQ(c["project"], "billing-api");
    live->statusLine(statusPayload(sid, "Sonnet 4.5", 12, nullptr, "/srv/work/billing"));
    c = settled(sid, [](const json &chat) { return chat.value("project", "") == "billing"; });
    EXPECT_EQ(c["project"], "billing");
}

TEST_F(ServiceRules, TerminalFlagFollowsTheEnvironmentHints)
{
    // With no hints at all the chat counts as being in a terminal. The desktop and sdk-ts entry
    // points turn the flag off, whereas claude-vscode leaves it on.
    const struct {
        const char *sid;
        std::vector<std::string> env;
        bool terminal;
    } cases[] = {
        {"term-none", {}, true},
        {"term-cli", {"CLAUDE_CODE_ENTRYPOINT=cli", "TERM_PROGRAM=iTerm.app"}, true},
        {"term-vscode", {"CLAUDE_CODE_ENTRYPOINT=claude-vscode", "TERM_PROGRAM=vscode"}, true},
        {"term-desktop", {"CLAUDE_CODE_ENTRYPOINT=claude-desktop"}, false},
        {"term-sdk", {"CLAUDE_CODE_ENTRYPOINT=sdk-ts"}, false},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.sid);
        send(promptPayload(tc.sid, "hello"), tc.env);
        const json c = settled(tc.sid, [](const json &) { return true; });
        EXPECT_EQ(c["terminal"], tc.terminal);
    }
}

TEST_F(ServiceRules, StatusLineGivesModelAndContextShare)
{
    // A fraction is rounded, not truncated: 41.6 gives 42. A missing share and a number sent as
    // text both give null, so "45" is not parsed.
    const struct {
        const char *sid;
        json pct;
        json expected;
    } cases[] = {
        {"ctx-int", 26, 26},
        {"ctx-fraction", 41.6, 42},
        {"ctx-missing", nullptr, nullptr},
        {"ctx-text", "45", nullptr},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.sid);
        send(promptPayload(tc.sid, "hello"));
        const RunResult r = live->statusLine(statusPayload(tc.sid, "Opus 4.1", tc.pct));
        EXPECT_EQ(r.exitCode, 0);
        // Waits for the model, not the share: in the last two cases contextPct is null after the
        // status line as well, so it could not show that the line had arrived.
        const json c = settled(tc.sid, [](const json &chat) { return chat.value("model", "") == "Opus 4.1"; });
        EXPECT_EQ(c["model"], "Opus 4.1");
        EXPECT_EQ(c["contextPct"], tc.expected);
    }
}

TEST_F(ServiceRules, ManualMarksOverrideUntilClearOrARealChange)
{
    const int port = live->port;
    const std::string sid = "mark-1";
    send(promptPayload(sid, "Long job"));
    send(toolPayload(sid, "PreToolUse", "Bash"));
    // The chat must be known and working before it is marked: an unknown id gets a 404, and a real
    // change of state arriving after the mark would remove it.
    settled(sid, [](const json &c) { return c["state"] == "working"; });

    // Marked "to be read" while it works: shown as needing the user.
    ASSERT_EQ(httpPost(port, "/api/mark", json{{"id", sid}, {"mode", "needs"}}.dump()).status, 200);
    // Read once, without waiting: a mark must already show in the first state fetched after its
    // 200. It gives needs_you without an ask, because no hook event has asked for anything.
    json c = findSession(live->process.state(), sid);
    EXPECT_EQ(c["state"], "needs_you");
    EXPECT_EQ(c["manual"], json({{"mode", "needs"}}));
    EXPECT_TRUE(c["ask"].is_null());

    // More work of the same kind is no change of state: the mark stays.
    send(toolPayload(sid, "PostToolUse", "Bash"));
    send(toolPayload(sid, "PreToolUse", "Read"));
    c = settled(sid, [](const json &chat) { return chat.value("reason", "") == "Da leggere"; });
    // A mark that is kept changes nothing in the state, so there is no condition to wait for. The
    // pause gives the two tool events time to be taken in before the mark is checked again.
    sleepSeconds(0.3);
    c = findSession(live->process.state(), sid);
    EXPECT_EQ(c["manual"], json({{"mode", "needs"}}));

    // The turn ends: a real change, the mark goes.
    send(hookPayload(sid, "Stop"));
    c = settled(sid, [](const json &chat) { return chat["manual"].is_null(); });
    EXPECT_EQ(c["state"], "done");
    EXPECT_TRUE(c["manual"].is_null());

    // "done" then "clear".
    ASSERT_EQ(httpPost(port, "/api/mark", json{{"id", sid}, {"mode", "done"}}.dump()).status, 200);
    c = findSession(live->process.state(), sid);
    EXPECT_EQ(c["manual"], json({{"mode", "done"}}));
    EXPECT_EQ(c["state"], "done");
    ASSERT_EQ(httpPost(port, "/api/mark", json{{"id", sid}, {"mode", "clear"}}.dump()).status, 200);
    c = findSession(live->process.state(), sid);
    EXPECT_TRUE(c["manual"].is_null());
}

TEST_F(ServiceRules, MarkAndHideRefuseBadRequests)
{
    const int port = live->port;
    send(promptPayload("mark-bad", "x"));
    // This chat has to exist, so that the 400s for its id come from the bad or missing mode and
    // not from an unknown chat.
    settled("mark-bad", [](const json &) { return true; });
    // A well-formed request for an unknown chat is a 404; one that cannot be understood is a 400.
    // An id of the wrong type, such as 42, belongs to the second kind. Every refusal must carry a
    // JSON body with "error", even when the request itself was not JSON.
    const struct {
        const char *path;
        std::string body;
        int status;
    } cases[] = {
        {"/api/mark", json{{"id", "mark-bad"}, {"mode", "later"}}.dump(), 400},
        {"/api/mark", json{{"id", "mark-bad"}}.dump(), 400},
        {"/api/mark", json{{"id", "no-such-chat"}, {"mode", "done"}}.dump(), 404},
        {"/api/mark", json{{"id", 42}, {"mode", "done"}}.dump(), 400},
        {"/api/mark", "not json", 400},
        {"/api/mark", "[1,2]", 400},
        {"/api/mark", "", 400},
        {"/api/hide", json{{"id", "no-such-chat"}}.dump(), 404},
        {"/api/hide", "{}", 400},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(std::string(tc.path) + " " + tc.body);
        const HttpResult r = httpPost(port, tc.path, tc.body);
        EXPECT_EQ(r.status, tc.status);
        EXPECT_TRUE(r.json().contains("error")) << r.body;
    }
}

TEST_F(ServiceRules, HideLastsUntilNewActivity)
{
    const int port = live->port;
    const std::string sid = "hide-1";
    send(promptPayload(sid, "Work"));
    send(toolPayload(sid, "PreToolUse", "Bash"));
    settled(sid, [](const json &c) { return c["state"] == "working"; });
    ASSERT_EQ(httpPost(port, "/api/hide", json{{"id", sid}}.dump()).status, 200);
    EXPECT_EQ(findSession(live->process.state(), sid)["vis"], "hidden");

    // The same work going on, or a status line, is not news.
    send(toolPayload(sid, "PostToolUse", "Bash"));
    live->statusLine(statusPayload(sid, "Opus 4.1", 50));
    // The share reaching 50 shows that the status line has been taken in, so the check that
    // follows does not run ahead of it.
    settled(sid, [](const json &c) { return c["contextPct"] == 50; });
    EXPECT_EQ(findSession(live->process.state(), sid)["vis"], "hidden");

    // The chat finishes: it shows again.
    send(hookPayload(sid, "Stop"));
    json c = settled(sid, [](const json &chat) { return chat["vis"] == "visible"; });
    EXPECT_EQ(c["vis"], "visible");
    EXPECT_EQ(c["state"], "done");

    // Hidden while done, then a new prompt: shows again.
    ASSERT_EQ(httpPost(port, "/api/hide", json{{"id", sid}}.dump()).status, 200);
    send(promptPayload(sid, "More"));
    c = settled(sid, [](const json &chat) { return chat["vis"] == "visible"; });
    EXPECT_EQ(c["state"], "working");
}

TEST_F(ServiceRules, PlanLimitsFromTheStatusLine)
{
    const int port = live->port;
    // Whole seconds, which a double holds exactly, so the reset times can be compared for equality
    // after their trip through JSON.
    const double now = static_cast<double>(time(nullptr));
    live->statusLine(statusPayload("limits-1", "Opus 4.1", 10, rateLimits(42, now + 7200, 36.5, now + 86400 * 3)));
    // Limits belong to the account, not to a chat, so they are read from the top of the state. The
    // order of the windows is part of what is checked: the 5-hour session first, the weekly one
    // second.
    json st = live->process.waitFor([](const json &s) { return !s["limits"]["windows"].empty(); });
    json windows = st["limits"]["windows"];
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0]["label"], "Current 5-hour session");
    EXPECT_EQ(windows[0]["pct"], 42);
    EXPECT_EQ(windows[0]["resetsAt"], now + 7200);
    EXPECT_EQ(windows[1]["label"], "Weekly (all models)");
    EXPECT_EQ(windows[1]["pct"], 36.5);

    // A newer status line from another chat updates the same account limits.
    live->statusLine(statusPayload("limits-2", "Opus 4.1", 10, rateLimits(55, now + 7200, 37, now + 86400 * 3)));
    st = live->process.waitFor([](const json &s) { return s["limits"]["windows"][0]["pct"] == 55; });
    EXPECT_EQ(st["limits"]["windows"][0]["pct"], 55);
    EXPECT_EQ(st["limits"]["windows"].size(), 2u);

    // The refresh answers with the freshest figures.
    const HttpResult r = httpPost(port, "/api/limits/refresh", "{}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["ok"], true);
    EXPECT_EQ(r.json()["limits"]["windows"][0]["pct"], 55);

    // A window whose reset time has passed counts as unused.
    live->statusLine(statusPayload("limits-2", "Opus 4.1", 10, rateLimits(80, now - 10, 38, now + 86400 * 3)));
    // Waits for the weekly figure, 38, as the sign that this status line has arrived, since the
    // session figure is the one being tested. That window was reported at 80 but ended 10 seconds
    // ago, so it reads 0 and keeps its past reset time.
    st = live->process.waitFor([](const json &s) { return s["limits"]["windows"][1]["pct"] == 38; });
    EXPECT_EQ(st["limits"]["windows"][0]["pct"], 0);
    EXPECT_EQ(st["limits"]["windows"][0]["resetsAt"], now - 10);
}

TEST_F(ServiceRules, StateAnswerHasTheContractShape)
{
    send(promptPayload("shape-1", "hello"));
    const json st = live->process.waitFor([](const json &s) { return !findSession(s, "shape-1").is_null(); });
    ASSERT_TRUE(st.is_object());
    EXPECT_TRUE(st["sessions"].is_array());
    EXPECT_TRUE(st["limits"]["windows"].is_array());
    EXPECT_TRUE(st["now"].is_number_integer());
    EXPECT_EQ(st["version"], VARNEL_VERSION);
    // Whole objects are compared here and in the health answer, so an added key fails the test as
    // surely as a missing one.
    EXPECT_EQ(st["storage"], json({{"ok", true}}));
    const json c = findSession(st, "shape-1");
    // These must be strings even when there is nothing to tell: this chat has had no status line,
    // so no model has been given. Fields that may be null are only checked for presence below.
    for (const char *key : {"id", "vis", "state", "title", "project", "link", "reason", "model"})
        EXPECT_TRUE(c[key].is_string()) << key;
    EXPECT_TRUE(c["terminal"].is_boolean());
    EXPECT_TRUE(c.contains("ask") && c.contains("manual") && c.contains("contextPct"));

    const HttpResult health = httpGet(live->port, "/api/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.json(), json({{"ok", true}, {"version", VARNEL_VERSION}, {"storage", {{"ok", true}}}}));
}

TEST_F(ServiceRules, DemoBringsSeveralChatsToLife)
{
    TempHome home;
    ServiceProcess service(home.path(), freePort());
    ASSERT_TRUE(service.start());
    const RunResult r = runBinary({"demo", "--fast"}, "", home.path(), service.port());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Six chats can exist before the demo's last events are taken in, so the wait also asks for
    // the final reason of one of them. The null check precedes the lookup, as a const null cannot
    // be indexed.
    const json st = service.waitFor([](const json &s) {
        return s["sessions"].size() == 6 && !findSession(s, "5a6b7c8d-9e0f-4a1b-9c2d-3e4f5a6b7ca6").is_null()
               && findSession(s, "5a6b7c8d-9e0f-4a1b-9c2d-3e4f5a6b7ca6")["reason"] == "Usa Bash";
    });
    ASSERT_EQ(st["sessions"].size(), 6u) << st.dump();
    // The closed chat is still listed and counts towards the six.
    const struct {
        const char *id, *state, *vis;
        bool terminal;
    } expected[] = {
        {"3f2a9c1e-6b7d-4e21-9a0f-1c2d3e4f5a61", "needs_you", "visible", true},
        {"8b41d0e2-1f3c-4a5b-8c7d-2e3f4a5b6c72", "done", "visible", true},
        {"c7e5a3b1-9d8f-4c2e-b1a0-3f4e5d6c7b83", "needs_you", "visible", false},
        {"1d2c3b4a-5e6f-4071-8293-a4b5c6d7e894", "done", "visible", true},
        {"e9f8a7b6-c5d4-4e3f-a2b1-c0d9e8f7a6b5", "closed", "closed", true},
        {"5a6b7c8d-9e0f-4a1b-9c2d-3e4f5a6b7ca6", "working", "visible", true},
    };
    for (const auto &e : expected) {
        SCOPED_TRACE(e.id);
        const json c = findSession(st, e.id);
        EXPECT_EQ(c["state"], e.state);
        EXPECT_EQ(c["vis"], e.vis);
        EXPECT_EQ(c["terminal"], e.terminal);
        EXPECT_TRUE(c["title"].is_string() && !c["title"].get<std::string>().empty());
    }
    // Two of the chats are needs_you, and only the kind of ask tells them apart: one awaits a
    // confirmation, the other a written answer.
    EXPECT_EQ(findSession(st, "c7e5a3b1-9d8f-4c2e-b1a0-3f4e5d6c7b83")["ask"]["kind"], "confirm");
    EXPECT_EQ(findSession(st, "3f2a9c1e-6b7d-4e21-9a0f-1c2d3e4f5a61")["ask"]["kind"], "write");
    EXPECT_EQ(st["limits"]["windows"].size(), 2u);
    service.stop();
}
