// Answering Claude Code's permission requests from Varnel: what a request shows, the rules that
// let an answer through (pending, once, with the application's key), and the hook command that
// waits for it only while the user's switch is on.
#include "Payloads.h"
#include "permissions/PermissionAsk.h"
#include "permissions/PermissionDesk.h"
#include "ServiceHarness.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace varnel::test;
using namespace varnel::service;
using nlohmann::json;

namespace {

// Each case gives a tool's raw input and the whole object expected from it, so a field too many
// fails just as a missing one does.
TEST(PermissionAsk, ShowsWhatMattersOfEachTool)
{
    struct Case {
        const char *tool;
        json input;
        json shown;
    };
    // Longer than the 4000 characters a command may show, so the second Bash case sees it cut.
    const std::string longCommand(5000, 'x');
    // The diff text counts lines. In Edit the shared "a" and "d" drop out, leaving b, c against B,
    // B2, B3: three added, two removed. MultiEdit adds up its edits: x to y is +1 and −1, and
    // losing "l" is another −1, so +1 −2. The word is "riga" when the total is one line and
    // "righe" for the larger totals here. A tool without fields of its own shows its input as JSON
    // under "detail", and input that is no object leaves just the tool's name.
    const Case cases[] = {
        {"Bash", {{"command", "rm -rf build"}, {"description", "Pulisce"}},
         {{"tool", "Bash"}, {"command", "rm -rf build"}, {"description", "Pulisce"}}},
        {"Bash", {{"command", longCommand}}, {{"tool", "Bash"}, {"command", longCommand.substr(0, 4000)}}},
        // Lines both texts share at start and end do not count.
        {"Edit", {{"file_path", "/p/a.c"}, {"old_string", "a\nb\nc\nd"}, {"new_string", "a\nB\nB2\nB3\nd"}},
         {{"tool", "Edit"}, {"file", "/p/a.c"}, {"diff", "+3 \u22122 righe"}}},
        {"Write", {{"file_path", "/p/n.txt"}, {"content", "one"}},
         {{"tool", "Write"}, {"file", "/p/n.txt"}, {"diff", "+1 \u22120 riga"}}},
        // Each edit is its own hunk.
        {"MultiEdit", {{"file_path", "/p/m.c"},
                       {"edits", {{{"old_string", "x"}, {"new_string", "y"}},
                                  {{"old_string", "k\nl"}, {"new_string", "k"}}}}},
         {{"tool", "MultiEdit"}, {"file", "/p/m.c"}, {"diff", "+1 \u22122 righe"}}},
        {"WebFetch", {{"url", "https://example.org/x"}, {"prompt", "Riassumi"}},
         {{"tool", "WebFetch"}, {"url", "https://example.org/x"}, {"description", "Riassumi"}}},
        {"mcp__db__query", {{"sql", "select 1"}},
         {{"tool", "mcp__db__query"}, {"detail", "{\"sql\":\"select 1\"}"}}},
        {"Bash", "not an object", {{"tool", "Bash"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describeToolInput(c.tool, c.input), c.shown) << c.tool << " " << c.input.dump();
    // Equal texts give an empty summary rather than one with two zeros.
    EXPECT_EQ(lineChangeSummary("same", "same"), "");
}

// Runs the description on a captured session instead of a payload written for the test, so a wrong
// idea of the client's field names would show up here.
TEST(PermissionAsk, ReadsTheRealClientsRequest)
{
    std::ifstream in(std::string(VARNEL_CLIENT_FIXTURES) + "/approved-permission.jsonl");
    std::string line;
    json request;
    while (std::getline(in, line)) {
        // A line that does not parse becomes a discarded value instead of throwing, and
        // is_object() has to come before value(), which throws on anything but an object. There is
        // no break, so the last permission request in the file is the one kept.
        const json p = json::parse(line, nullptr, false);
        if (p.is_object() && p.value("hook_event_name", "") == "PermissionRequest")
            request = p;
    }
    // The request stays null if the fixture is missing or holds no such event, and the test stops
    // here instead of indexing into nothing.
    ASSERT_TRUE(request.is_object());
    EXPECT_EQ(describeToolInput(request["tool_name"], request["tool_input"]),
              (json{{"tool", "Bash"}, {"command", "touch approved.txt"},
                    {"description", "Esegue il comando richiesto"}}));
}

// The question the real client asked (AskUserQuestion, captured from it).
json clientQuestion()
{
    // Returns the first permission request of the capture, or null when there is none or the file
    // cannot be read, so callers check is_object() before relying on it.
    std::ifstream in(std::string(VARNEL_CLIENT_FIXTURES) + "/ask-user-question.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        const json p = json::parse(line, nullptr, false);
        if (p.is_object() && p.value("hook_event_name", "") == "PermissionRequest")
            return p;
    }
    return nullptr;
}

TEST(PermissionAsk, ShowsClaudesQuestionsAndTakesOnlyAnswersThatFit)
{
    const json request = clientQuestion();
    ASSERT_TRUE(request.is_object());
    const json shown = describeToolInput(request["tool_name"], request["tool_input"]);
    EXPECT_EQ(shown, (json{{"tool", "AskUserQuestion"},
                           {"questions", {{{"question", "Quale colore preferisci per il grafico?"},
                                           {"header", "Colore"},
                                           {"multiSelect", false},
                                           {"options", {{{"label", "Blu"}, {"description", "Un blu tenue"}},
                                                        {{"label", "Verde"}, {"description", "Un verde acceso"}}}}}}}}));

    // What is not a list of questions to choose from is left to the terminal.
    const json option = {{"label", "A"}, {"description", "a"}};
    // The smallest question that is accepted: a text and two options, with neither header nor
    // multiSelect. The cases below each spoil one thing about it.
    const json one = {{"question", "Q?"}, {"options", {option, option}}};
    // One bad part refuses the whole list: in the sixth case a good option stands beside one whose
    // label is a number. The question of 5000 characters is refused too, whereas a Bash command of
    // that length is only cut.
    const json notQuestions[] = {
        json(),
        json::array(),
        json{one, one, one, one, one},                                  // more than four
        json{{{"question", "Q?"}, {"options", {option}}}},             // one option
        json{{{"question", ""}, {"options", {option, option}}}},       // no text
        json{{{"question", "Q?"}, {"options", {option, {{"label", 3}}}}}},
        json{{{"question", std::string(5000, 'q')}, {"options", {option, option}}}},
    };
    for (const json &q : notQuestions)
        EXPECT_TRUE(shownQuestions(q).is_null()) << q.dump().substr(0, 200);
    // A question that does not say whether it is multi-select counts as single choice.
    EXPECT_EQ(shownQuestions(json{one})[0]["multiSelect"], false);

    // Both questions offer nothing but "A", so answers such as "Blu" below are free text and not
    // one of the labels.
    const json two = shownQuestions(json{one, one});
    struct Case {
        json answers;
        bool fits;
    };
    // Answers are an array of strings in the order of the questions, one for each. They need not
    // match an option, but must be non-empty, of limited length and without line breaks or control
    // characters. The last case is an object keyed by the question's text, and that form is
    // refused.
    const Case cases[] = {
        {{"Blu", "Rosso, Verde"}, true},
        {{"Un testo mio", "A"}, true},
        {{"Blu"}, false},                 // one question left unanswered
        {{"Blu", "A", "B"}, false},
        {{"Blu", ""}, false},
        {{"Blu", "riga\nnuova"}, false}, // one line of text only
        {{"Blu", "a\x1b[2J"}, false},
        {{"Blu", 3}, false},
        {{"Blu", std::string(3000, 'x')}, false},
        {json{{"Q?", "A"}}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(answersFit(two, c.answers), c.fits) << c.answers.dump();
}

// An empty agent stands for the chat's own work, and a non-empty one for a subagent's. The fixed
// time 110 falls after request r2 is opened at 105.
Event hookEvent(const std::string &sid, const std::string &name, const std::string &agent = "")
{
    Event e;
    e.sessionId = sid;
    e.name = name;
    e.agentId = agent;
    e.t = 110;
    return e;
}

// The desk is handed the time with each call, so the test steps through expiry with plain numbers
// and never sleeps.
TEST(PermissionDesk, AnAnswerCountsOnceAndOnlyWhileTheDialogIsUp)
{
    PermissionDesk desk;
    const json ask = {{"tool", "Bash"}, {"command", "ls"}};
    ASSERT_TRUE(desk.open("r1", "chat", "", ask, 100));
    EXPECT_EQ(desk.pendingFor("chat")->id, "r1");
    EXPECT_EQ(desk.answer("nope", "allow", "bar", 101), AnswerResult::Unknown);
    EXPECT_EQ(desk.answer("r1", "allow", "bar", 101), AnswerResult::Ok);
    // The first answer has not been collected yet, but it already settles the request: a later
    // "deny" cannot replace the "allow".
    EXPECT_EQ(desk.answer("r1", "deny", "page", 101.5), AnswerResult::NotPending);
    EXPECT_EQ(desk.pendingFor("chat"), nullptr);
    // The hook collects the answer once; then the request is gone.
    EXPECT_EQ(desk.poll("r1", 102), "allow");
    // No value at all means the desk no longer knows the id, unlike "ended" below, which tells a
    // hook still asking that it should stop.
    EXPECT_EQ(desk.poll("r1", 102.2), std::nullopt);

    // The dialog's own reminder, a subagent's work and another chat leave the request pending;
    // the chat's next event ends it (the user answered at the terminal).
    ASSERT_TRUE(desk.open("r2", "chat", "", ask, 105));
    // eventArrived() says whether the event ended a request, so each of these must return false
    // and leave r2 pending for the event after them.
    for (const Event &e : {hookEvent("chat", "Notification"), hookEvent("chat", "PostToolUse", "agent-7"),
                           hookEvent("other", "PostToolUse")})
        EXPECT_FALSE(desk.eventArrived(e)) << e.name;
    EXPECT_TRUE(desk.eventArrived(hookEvent("chat", "PostToolUse")));
    // An answer that comes after the chat moved on is turned away, and the hook hears "ended"
    // instead of a decision.
    EXPECT_EQ(desk.answer("r2", "allow", "banner", 111), AnswerResult::NotPending);
    EXPECT_EQ(desk.poll("r2", 111), "ended");

    // A hook that stops asking (Claude Code ended it) leaves no one to deliver an answer to.
    ASSERT_TRUE(desk.open("r3", "chat", "", ask, 200));
    // Each poll shows that the hook is still there, and the time allowed runs from the last one.
    // r3 was opened at 200 and polled at 201: counted from its opening, it would already be
    // overdue at the first expire() call, 0.1 seconds before the limit, which must still return
    // false.
    EXPECT_EQ(desk.poll("r3", 201), "pending");
    EXPECT_FALSE(desk.expire(201 + kAbandonedAfterSeconds - 0.1));
    EXPECT_TRUE(desk.expire(201 + kAbandonedAfterSeconds + 0.1));
    EXPECT_EQ(desk.pendingFor("chat"), nullptr);

    // A new dialog of the same chat means the previous one was answered.
    ASSERT_TRUE(desk.open("r4", "chat", "", ask, 300));
    // Opening r5 is enough to end r4, with no event in between. r5 itself stays pending to the end
    // of the test.
    ASSERT_TRUE(desk.open("r5", "chat", "", ask, 301));
    EXPECT_EQ(desk.poll("r4", 301), "ended");

    // Claude's question takes an answer to each question, and only as "allow"; a permission
    // takes no answers.
    const json question = describeToolInput("AskUserQuestion", clientQuestion()["tool_input"]);
    ASSERT_TRUE(desk.open("q1", "asks", "", question, 400));
    // An unfit answer does not use the request up. q1 is refused twice, once without answers and
    // once as a denial that carries some, and still takes the good answer at the end. r5 is a
    // permission still pending, so Unfit there comes from the answers sent with it.
    EXPECT_EQ(desk.answer("q1", "allow", "bar", 401), AnswerResult::Unfit);
    EXPECT_EQ(desk.answer("q1", "deny", "bar", 401, json{"Blu"}), AnswerResult::Unfit);
    EXPECT_EQ(desk.answer("r5", "allow", "bar", 401, json{"Blu"}), AnswerResult::Unfit);
    EXPECT_EQ(desk.answer("q1", "allow", "banner", 401, json{"Blu"}), AnswerResult::Ok);
    json answers;
    // The third argument receives the answers given along with the "allow".
    EXPECT_EQ(desk.poll("q1", 402, &answers), "allow");
    EXPECT_EQ(answers, json{"Blu"});

    // One record for each request that has closed, in the order they closed: r1 answered from the
    // bar, r2 ended by an event, r3 abandoned, r4 replaced by r5, q1 answered from the banner.
    // Those closed without an answer from Varnel carry null and "terminal". r5 is still pending,
    // so it has none.
    std::vector<std::pair<json, json>> recorded;
    for (const json &r : desk.takeRecords())
        recorded.emplace_back(r["answer"], r["origin"]);
    EXPECT_EQ(recorded, (std::vector<std::pair<json, json>>{
                            {"allow", "bar"}, {nullptr, "terminal"}, {nullptr, "terminal"}, {nullptr, "terminal"},
                            {"allow", "banner"}}));
    // Taking the records empties the list, so the same one is not handed out twice.
    EXPECT_TRUE(desk.takeRecords().empty());
}

// A file that cannot be opened reads as an empty string, without an error.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Built as raw bytes because it has to carry X-Varnel-Key, which the tests' httpPost() calls go
// without. The body is serialized once, so that Content-Length, counted in bytes, matches exactly
// what is sent.
HttpResult postWithKey(int port, const std::string &path, const json &body, const std::string &key)
{
    const std::string text = body.dump();
    return rawRequest(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                + "\r\nConnection: close\r\nX-Tavrin: 1\r\nX-Varnel-Key: " + key
                                + "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
}

json permissionRequest(const std::string &sid)
{
    return hookPayload(sid, "PermissionRequest",
                       {{"tool_name", "Bash"}, {"tool_input", {{"command", "make deploy"}}}});
}

// Gives each test a running service of its own and the key that goes with it. The hook blocks
// while it waits for an answer, so tests run it on a thread, wait for shownRequest() to see the
// request, act on it, and then join.
class ServicePermission : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service is started before the key is read. If the start fails, the fatal check in
        // SetUp keeps the test body from running.
        ASSERT_TRUE(live.process.start());
        key = readFile(live.home.tavrin() + "/answer-key");
    }
    // Runs the hook for a permission request on a thread; its result once it ends.
    std::thread waitingHook(const std::string &sid, RunResult &out)
    {
        // The result is written through the reference from the other thread, so the caller's
        // RunResult has to outlive it and may be read only after join().
        return std::thread([this, sid, &out] { out = live.hook(permissionRequest(sid)); });
    }
    // Blocks until the service's state shows a request for this chat, then returns it with the id
    // an answer needs. contains() is also false on a value that is no object, so a chat not listed
    // yet simply counts as not shown yet. Some tests call it for the waiting alone.
    json shownRequest(const std::string &sid)
    {
        const json s = live.process.waitFor([&](const json &st) {
            return findSession(st, sid).contains("permission");
        });
        return findSession(s, sid).value("permission", json());
    }
    LiveService live;
    std::string key;
};

TEST_F(ServicePermission, OnlyTheApplicationsKeyAnswersOrTurnsTheSwitch)
{
    struct stat st {};
    ASSERT_EQ(::stat((live.home.tavrin() + "/answer-key").c_str(), &st), 0);
    // Readable and writable by the owner alone: whoever can read this file can answer requests.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // This also catches a key that could not be read, which would be empty.
    EXPECT_EQ(key.size(), 64u);
    // The switch is this file's existence: absent while off, present while on.
    const std::string switchFile = live.home.tavrin() + "/answer-permissions";

    // What a request is shown with: its texts alone, under the service's own id (the switch is
    // off, so the hook itself returns at once).
    live.hook(permissionRequest("perm-shown"));
    // Opening a request takes no key; only answering and the switch do. The forged id and the
    // nested "extra" are both sent on purpose, and comparing the whole shown object proves that
    // neither gets through and that the id is the one the service returned.
    const HttpResult opened = httpPost(live.port, "/api/permission/open",
                                       json{{"session_id", "perm-shown"},
                                            {"ask", {{"tool", "Bash"}, {"command", "ls"}, {"id", "forged"},
                                                     {"extra", {{"nested", true}}}}}}.dump());
    ASSERT_EQ(opened.status, 200);
    const json forged = shownRequest("perm-shown");
    EXPECT_EQ(forged, (json{{"tool", "Bash"}, {"command", "ls"}, {"id", opened.json()["id"]}}));
    EXPECT_NE(forged["id"], "forged");

    // What the page's script could send: everything but the key.
    const json on = {{"on", true}};
    // Two refusals, without a key and with a wrong one of the right length, and neither may leave
    // the switch file behind.
    EXPECT_EQ(httpPost(live.port, "/api/permission/switch", on.dump()).status, 403);
    EXPECT_EQ(postWithKey(live.port, "/api/permission/switch", on, std::string(64, '0')).status, 403);
    EXPECT_NE(::access(switchFile.c_str(), F_OK), 0);
    EXPECT_EQ(postWithKey(live.port, "/api/permission/switch", on, key).status, 200);
    EXPECT_EQ(::access(switchFile.c_str(), F_OK), 0);

    RunResult hook;
    // The switch is on by now, so this hook stays waiting until its request is answered further
    // down.
    std::thread waiting = waitingHook("perm-key", hook);
    const json shown = shownRequest("perm-key");
    EXPECT_EQ(shown.value("command", ""), "make deploy");
    // The order of the four posts matters. The one without a key (403) and the one with an unknown
    // behaviour (400) must leave the request pending, or the third could not succeed. The same
    // answer sent again then gets 409, as the request has been settled.
    const json answer = {{"id", shown.value("id", "")}, {"behavior", "allow"}, {"origin", "page"}};
    EXPECT_EQ(httpPost(live.port, "/api/permission/answer", answer.dump()).status, 403);
    EXPECT_EQ(postWithKey(live.port, "/api/permission/answer", {{"id", shown["id"]}, {"behavior", "always"},
                                                                {"origin", "page"}}, key).status, 400);
    EXPECT_EQ(postWithKey(live.port, "/api/permission/answer", answer, key).status, 200);
    EXPECT_EQ(postWithKey(live.port, "/api/permission/answer", answer, key).status, 409);
    waiting.join();
    EXPECT_EQ(hook.exitCode, 0);
    // Compared as parsed JSON, so spacing and the order of keys do not matter, while output that
    // is no JSON at all still fails.
    EXPECT_EQ(json::parse(hook.out, nullptr, false),
              json::parse(R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"));

    // A restart keeps the key the application read.
    live.process.stop();
    // Were a new key made at each start, the application would be locked out until it read the
    // file again. Turning the switch off with the old key shows that the restarted service also
    // accepts it.
    ASSERT_TRUE(live.process.start());
    EXPECT_EQ(readFile(live.home.tavrin() + "/answer-key"), key);
    EXPECT_EQ(postWithKey(live.port, "/api/permission/switch", {{"on", false}}, key).status, 200);
    EXPECT_NE(::access(switchFile.c_str(), F_OK), 0);
}

TEST_F(ServicePermission, TheHookWaitsOnlyWithTheSwitchOnAndGivesUpWithoutAWord)
{
    // Off: the event is spooled as ever, and nothing is shown to answer.
    RunResult off = live.hook(permissionRequest("perm-off"));
    EXPECT_EQ(off.exitCode, 0);
    EXPECT_EQ(off.out, "");
    // Waits until the event has been taken in. Without this, the missing "permission" checked next
    // could merely mean that the service had not got there yet.
    live.process.waitFor([](const json &s) { return findSession(s, "perm-off").value("state", "") == "needs_you"; });
    EXPECT_FALSE(findSession(live.process.state(), "perm-off").contains("permission"));

    ASSERT_EQ(postWithKey(live.port, "/api/permission/switch", {{"on", true}}, key).status, 200);
    // The chat moves on (the terminal answered): the hook ends, printing nothing.
    RunResult moved;
    std::thread waiting = waitingHook("perm-moved", moved);
    // The request must be up before the next event is sent: a PostToolUse arriving first would
    // find nothing to end, and the hook would go on waiting.
    shownRequest("perm-moved");
    live.hook(toolPayload("perm-moved", "PostToolUse", "Bash"));
    waiting.join();
    EXPECT_EQ(moved.exitCode, 0);
    // Empty output with exit code 0 means no decision at all, which is neither an allow nor a
    // deny.
    EXPECT_EQ(moved.out, "");
    EXPECT_FALSE(findSession(live.process.state(), "perm-moved").contains("permission"));

    // Refused from Varnel: Claude gets the refusal with a word of why.
    RunResult refused;
    // The thread variable is used again for each scene. Assigning to a std::thread that is still
    // joinable ends the program, so each scene joins before the next begins.
    waiting = waitingHook("perm-deny", refused);
    const json shown = shownRequest("perm-deny");
    EXPECT_EQ(postWithKey(live.port, "/api/permission/answer",
                          {{"id", shown["id"]}, {"behavior", "deny"}, {"origin", "banner"}}, key).status, 200);
    waiting.join();
    const json decision = json::parse(refused.out, nullptr, false);
    EXPECT_EQ(decision["hookSpecificOutput"]["decision"]["behavior"], "deny");
    // The wording is left open; it only has to be there.
    EXPECT_FALSE(decision["hookSpecificOutput"]["decision"].value("message", "").empty());

    // Turned off while a hook waits: it stops waiting at once.
    RunResult switchedOff;
    waiting = waitingHook("perm-switch", switchedOff);
    // Makes sure the hook is really waiting before the switch goes off; otherwise it might find
    // the switch already off and return without ever having waited.
    shownRequest("perm-switch");
    EXPECT_EQ(postWithKey(live.port, "/api/permission/switch", {{"on", false}}, key).status, 200);
    waiting.join();
    EXPECT_EQ(switchedOff.exitCode, 0);
    EXPECT_EQ(switchedOff.out, "");
    EXPECT_FALSE(findSession(live.process.state(), "perm-switch").contains("permission"));
    // Back on for the last scene, where a hook that finds the switch off would return at once and
    // never show a request.
    ASSERT_EQ(postWithKey(live.port, "/api/permission/switch", {{"on", true}}, key).status, 200);

    // The service goes away: the hook gives up at its next look.
    RunResult orphaned;
    waiting = waitingHook("perm-gone", orphaned);
    shownRequest("perm-gone");
    // Nobody is left to say "ended", so the hook has to notice by itself that the service no
    // longer replies.
    live.process.stop();
    waiting.join();
    EXPECT_TRUE(orphaned.finished);
    EXPECT_EQ(orphaned.exitCode, 0);
    EXPECT_EQ(orphaned.out, "");
}

// Follows a question the whole way: the client's captured payload goes in through the hook, the
// answers come in over HTTP, and the hook prints the decision handed back to Claude.
TEST_F(ServicePermission, ClaudesQuestionAnsweredFromVarnelReachesClaudeAsItsOwnAnswers)
{
    ASSERT_EQ(postWithKey(live.port, "/api/permission/switch", {{"on", true}}, key).status, 200);
    json question = clientQuestion();
    ASSERT_TRUE(question.is_object());
    // The captured session id is replaced so that shownRequest() can find this chat by a name the
    // test knows.
    question["session_id"] = "perm-question";
    // A second, multi-select question: several choices travel as one text.
    json second = {{"question", "Quali file tocco?"}, {"header", "File"}, {"multiSelect", true},
                   {"options", {{{"label", "a.c"}, {"description", ""}}, {{"label", "b.c"}, {"description", ""}}}}};
    // Appended last, so the captured question stays at index 0 and this one is at index 1, the
    // same order the answers have to follow.
    question["tool_input"]["questions"].push_back(second);
    RunResult hook;
    // Not waitingHook(), which sends a fixed Bash request. The payload is captured by reference,
    // so it must stay unchanged until join().
    std::thread waiting([&] { hook = live.hook(question); });
    const json shown = shownRequest("perm-question");
    ASSERT_EQ(shown.value("questions", json()).size(), 2u);
    EXPECT_EQ(shown["questions"][1]["multiSelect"], true);
    // Sends the answers with the key and returns just the status, so the cases below differ only
    // in what is answered.
    const auto answerWith = [&](const json &answers) {
        return postWithKey(live.port, "/api/permission/answer",
                           {{"id", shown["id"]}, {"behavior", "allow"}, {"origin", "bar"}, {"answers", answers}},
                           key).status;
    };
    // One answer for two questions, and then an "allow" with no answers at all: both get 400 and
    // leave the request open for the complete answer. The last post would fit as well, but comes
    // after the request is settled, hence 409.
    EXPECT_EQ(answerWith(json{"Blu"}), 400);
    EXPECT_EQ(postWithKey(live.port, "/api/permission/answer",
                          {{"id", shown["id"]}, {"behavior", "allow"}, {"origin", "bar"}}, key).status, 400);
    EXPECT_EQ(answerWith(json{"Blu", "a.c, b.c"}), 200);
    EXPECT_EQ(answerWith(json{"Verde", "a.c"}), 409);
    waiting.join();
    EXPECT_EQ(hook.exitCode, 0);
    // The answers arrive as an array and leave as an object keyed by each question's text: "Blu"
    // at index 0 goes under the colour question, and "a.c, b.c" at index 1 under the files one.
    // The rest of the tool's input has to come back unchanged, with "answers" as the one addition.
    json expected = question["tool_input"];
    expected["answers"] = {{"Quale colore preferisci per il grafico?", "Blu"}, {"Quali file tocco?", "a.c, b.c"}};
    EXPECT_EQ(json::parse(hook.out, nullptr, false),
              (json{{"hookSpecificOutput",
                     {{"hookEventName", "PermissionRequest"},
                      {"decision", {{"behavior", "allow"}, {"updatedInput", expected}}}}}}));
}

} // namespace
