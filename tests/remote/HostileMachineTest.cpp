// Another machine in an attacker's hands can never take this machine's service down, wedge it or
// rewrite its figures: the real service here, with a stand-in for `ssh` on its PATH
// (hostile_ssh.cpp) playing the machine's relay; and the reader of a machine's answer itself.
#include "machines/MachineMerge.h"
#include "machines/Relay.h"
#include "permissions/PermissionAsk.h"
#include "Payloads.h"
#include "ServiceHarness.h"
#include "store/ChatStore.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace varnel::test {
namespace {

// Gives a copy of the machine's entry, or a null json when the state is no object or does not list
// it. Callers therefore test is_object() before they read fields, or is_null() to see that a
// machine is gone.
json machineEntry(const json &state, const std::string &name)
{
    if (state.is_object() && state.contains("machines"))
        for (const json &m : state["machines"])
            if (m.value("name", "") == name)
                return m;
    return nullptr;
}

// A machine that is not listed gives the same text as one without a state, so this can be polled
// from the moment the machine is added.
std::string stateOf(const json &state, const std::string &name)
{
    const json m = machineEntry(state, name);
    return m.is_object() ? m.value("state", "") : "";
}

std::string messageOf(const json &state, const std::string &name)
{
    const json m = machineEntry(state, name);
    return m.is_object() ? m.value("message", "") : "";
}

// Takes the first window whose label contains the given part. The negative results cannot be
// mistaken for a percentage: -1 means no such window, -2 a window whose pct is not a number.
double windowPct(const json &state, const std::string &labelPart)
{
    if (state.is_object() && state.contains("limits"))
        for (const json &w : state["limits"]["windows"])
            if (w.value("label", "").find(labelPart) != std::string::npos)
                return w["pct"].is_number() ? w["pct"].get<double>() : -2;
    return -1;
}

bool processGone(pid_t pid)
{
    // Signal 0 delivers nothing and only asks whether the process exists. Any error other than
    // ESRCH, such as a missing permission, still means it is there, and so does a process that has
    // ended but has not been waited for.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// The local service with the stand-in first on its PATH. Every stand-in it started is listed
// by pid; any the service failed to end is ended here, by that pid.
class HostileMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        pids_ = folder_.path() + "/ssh-pids";
        setenv("PATH", (std::string(VARNEL_FAKE_SSH_DIR) + ":" + savedPath_).c_str(), 1);
        setenv("VARNEL_FAKE_SSH_PIDS", pids_.c_str(), 1);
        setenv("VARNEL_FAKE_SSH_LOG", (folder_.path() + "/requests").c_str(), 1);
        ASSERT_TRUE(local.process.start());
        // This chat is the witness in several tests: it must still be shown after the other
        // machine has misbehaved.
        local.hook(promptPayload("local-chat", "Scrivi i test"));
    }

    void TearDown() override
    {
        local.process.stop();
        for (pid_t pid : standIns())
            if (!processGone(pid))
                ::kill(pid, SIGKILL); // left by a service that could not end it
        setenv("PATH", savedPath_.c_str(), 1);
        unsetenv("VARNEL_FAKE_SSH_PIDS");
        unsetenv("VARNEL_FAKE_SSH_LOG");
    }

    std::vector<pid_t> standIns() const
    {
        std::vector<pid_t> out;
        std::ifstream in(pids_);
        for (int pid; in >> pid;)
            out.push_back(pid);
        return out;
    }

    void add(const std::string &machine)
    {
        const HttpResult r = httpPost(local.port, "/api/machines/add", json{{"destination", machine}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // Returns the state that waitFor ends with. The tests check that state again, so a wait that
    // runs out shows up as a failure with its details.
    json waitForMachine(const std::string &machine, const std::string &state, double guard = 60)
    {
        return local.process.waitFor([&](const json &j) { return stateOf(j, machine) == state; }, guard);
    }

    // Declared before the service, so it is destroyed after it: the folder with the pid list and
    // the request log outlives the process that uses them.
    TempHome folder_;
    std::string savedPath_, pids_;
    LiveService local;
};

TEST_F(HostileMachine, AnAnswerNestedDeepMarksTheMachineUnreachableAndTheServiceGoesOn)
{
    add("deep");
    json s = waitForMachine("deep", "unreachable");
    ASSERT_EQ(stateOf(s, "deep"), "unreachable") << s.dump().substr(0, 2000);
    EXPECT_NE(messageOf(s, "deep").find("annidata"), std::string::npos) << messageOf(s, "deep");
    EXPECT_TRUE(findSession(s, "local-chat").is_object());
    // Nothing of a refused answer may be shown, not even a chat that was readable before the deep
    // part.
    EXPECT_FALSE(findSession(s, "@deep/c1").is_object());

    // The machine stays listed: the service starts again with it and goes on all the same.
    ASSERT_EQ(local.process.stop(), 0);
    ASSERT_TRUE(local.process.start());
    s = waitForMachine("deep", "unreachable");
    EXPECT_EQ(stateOf(s, "deep"), "unreachable") << s.dump().substr(0, 2000);
    // A chat created after the restart proves that new events are taken, which the older chat
    // could not show.
    local.hook(promptPayload("local-chat-2", "Ancora"));
    s = local.process.waitFor([](const json &j) { return findSession(j, "local-chat-2").is_object(); });
    EXPECT_TRUE(findSession(s, "local-chat-2").is_object());
    EXPECT_EQ(httpGet(local.port, "/api/health").status, 200);
}

TEST_F(HostileMachine, AMillionChatsAreCappedAndPollsGoOn)
{
    add("many");
    // Waits for the chats as well as the connection, since a machine may count as connected before
    // its first answer has been merged.
    const json s = local.process.waitFor(
        [](const json &j) { return stateOf(j, "many") == "connected" && machineEntry(j, "many")["chats"] != 0; }, 120);
    ASSERT_EQ(stateOf(s, "many"), "connected") << messageOf(s, "many");
    EXPECT_EQ(machineEntry(s, "many")["chats"], service::kMaxChats);
    size_t theirs = 0;
    // Each comparison adds 0 or 1. Counting the rows themselves checks the cap apart from the
    // figure in the machine's own entry.
    for (const json &chat : s["sessions"])
        theirs += chat.value("machine", "") == "many";
    EXPECT_EQ(theirs, service::kMaxChats);
    EXPECT_TRUE(findSession(s, "local-chat").is_object());
    // This machine's own events keep flowing while that machine is polled.
    local.hook(promptPayload("local-chat-2", "Ancora"));
    const json after = local.process.waitFor([](const json &j) { return findSession(j, "local-chat-2").is_object(); });
    EXPECT_TRUE(findSession(after, "local-chat-2").is_object());
}

TEST_F(HostileMachine, LimitFiguresFromTheFutureLeaveThisMachinesOwn)
{
    const double now = static_cast<double>(time(nullptr));
    local.statusLine(statusPayload("local-chat", "Opus 4.1", 20, rateLimits(10, now + 3600, 30, now + 86400)));
    // This machine's figure must be in place before the other machine is added, or there would be
    // nothing for the later figures to compete with.
    local.process.waitFor([](const json &j) { return windowPct(j, "5-hour") == 10; });
    add("future");
    // Its plain figure arrives: the answer was read, the rest of it refused.
    const json s = local.process.waitFor([](const json &j) { return windowPct(j, "Opus") == 7; }, 60);
    // No figure sent here is 7, so this one can only have come from the other machine. It shows
    // that the 10 and the 30 below were kept although that machine's answer had been merged.
    ASSERT_EQ(windowPct(s, "Opus"), 7) << s["limits"].dump();
    EXPECT_EQ(windowPct(s, "5-hour"), 10) << s["limits"].dump();
    EXPECT_EQ(windowPct(s, "all models"), 30) << s["limits"].dump();
    EXPECT_EQ(stateOf(s, "future"), "connected");
}

TEST_F(HostileMachine, AMachineThatStopsReadingIsCutOffAndNeverHoldsRemovalOrStop)
{
    const std::string chat = "@deaf/c1";
    // A write it will never read: a mark with a body bigger than the pipe it leaves.
    const auto stuckWrite = [&] {
        // The note alone is 16384 characters, so with the other fields the body is more than 16
        // KiB.
        const std::string body = json{{"id", chat}, {"mode", "done"}, {"note", std::string(16384, 'x')}}.dump();
        return httpPost(local.port, "/api/mark", body).status;
    };
    // Both parts are needed. The chat alone proves nothing, since it stays listed as stale while
    // the machine is unreachable, and a connection alone may come before the chat.
    const auto connectedWithChat = [&](const json &j) {
        return stateOf(j, "deaf") == "connected" && findSession(j, chat).is_object();
    };

    add("deaf");
    json s = local.process.waitFor(connectedWithChat, 60);
    ASSERT_TRUE(connectedWithChat(s)) << s.dump();
    // The caller gets a plain refusal, although the other side never takes the request.
    EXPECT_EQ(stuckWrite(), 503);
    s = local.process.waitFor([](const json &j) { return stateOf(j, "deaf") == "unreachable"; }, 60);
    EXPECT_EQ(stateOf(s, "deaf"), "unreachable");
    EXPECT_EQ(messageOf(s, "deaf"), "la macchina non legge le richieste");
    // Losing the machine keeps its chat in view, marked as out of date.
    EXPECT_EQ(findSession(s, chat).value("stale", false), true);

    // Comes back (it answers, after all), stops reading again, and is removed meanwhile.
    s = local.process.waitFor(connectedWithChat, 60);
    ASSERT_TRUE(connectedWithChat(s)) << s.dump();
    EXPECT_EQ(stuckWrite(), 503);
    // Removal has to succeed while the link is still stuck on the write just made.
    const HttpResult removed = httpPost(local.port, "/api/machines/remove", json{{"destination", "deaf"}}.dump());
    EXPECT_EQ(removed.status, 200) << removed.raw;
    // Read straight away, without waiting: once the removal is answered, the machine and its chats
    // must already be gone.
    s = local.process.state();
    EXPECT_TRUE(machineEntry(s, "deaf").is_null()) << s.dump();
    EXPECT_FALSE(findSession(s, chat).is_object());

    // Once more, and the service is stopped meanwhile: it ends cleanly, with every ssh it ran.
    add("deaf");
    s = local.process.waitFor(connectedWithChat, 60);
    ASSERT_TRUE(connectedWithChat(s)) << s.dump();
    EXPECT_EQ(stuckWrite(), 503);
    EXPECT_EQ(local.process.stop(), 0); // -1: it had to be killed
    const std::vector<pid_t> ran = standIns();
    // One for the first connection, one for the return after being cut off and one after the
    // machine was added again.
    ASSERT_GE(ran.size(), 3u);
    for (pid_t pid : ran)
        EXPECT_TRUE(processGone(pid)) << "ssh " << pid << " outlived the service";
}

// An answer to a machine's permission request goes there with nothing of this machine's key:
// the relay over there signs it with its own.
TEST_F(HostileMachine, AnAnswerCrossesWithoutThisMachinesKey)
{
    const std::string log = folder_.path() + "/requests";
    std::ifstream keyFile(local.home.tavrin() + "/answer-key");
    const std::string key((std::istreambuf_iterator<char>(keyFile)), {});
    // The length is checked first because an empty key would be found in any text, and the search
    // below would tell nothing.
    ASSERT_EQ(key.size(), 64u);
    add("asks");
    const json s = local.process.waitFor([](const json &j) { return findSession(j, "@asks/c1").contains("permission"); }, 60);
    const json shown = findSession(s, "@asks/c1").value("permission", json());
    ASSERT_EQ(shown.value("id", ""), "@asks/0f3a") << s.dump();

    // The application's body, with a forged extra naming the key: only the answer goes on.
    const std::string body = json{{"id", "@asks/0f3a"}, {"behavior", "allow"}, {"origin", "bar"},
                                  {"X-Varnel-Key", key}, {"key", key}}.dump();
    // Written out by hand so that the key travels in the header as well as twice in the body. The
    // service here needs the header to accept the answer, so its presence in the request is normal
    // and only its passing on would be wrong.
    const HttpResult r = rawRequest(local.port, "POST /api/permission/answer HTTP/1.1\r\nHost: 127.0.0.1:"
                                                + std::to_string(local.port) + "\r\nConnection: close\r\nX-Tavrin: 1\r\nX-Varnel-Key: " + key
                                                + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(r.status, 200) << r.body;

    std::ifstream in(log);
    const std::string crossed((std::istreambuf_iterator<char>(in)), {});
    // Searches the whole log, so the key may not appear in any request that crossed, not just in
    // the answer.
    EXPECT_EQ(crossed.find(key), std::string::npos) << crossed;
    json answer;
    std::istringstream lines(crossed);
    for (std::string line; std::getline(lines, line);) {
        // With exceptions off, a line that is not JSON gives a value that is no object and is
        // passed over.
        const json request = json::parse(line, nullptr, false);
        if (request.is_object() && request.value("path", "") == "/api/permission/answer")
            answer = request;
    }
    // If no answer crossed, this is still null and the test fails here, so the missing key cannot
    // be explained by a request that was never sent.
    ASSERT_TRUE(answer.is_object()) << crossed;
    EXPECT_EQ(answer.value("method", ""), "POST");
    // The body is JSON text inside the JSON request, hence the second parse. The comparison is
    // exact: the machine's prefix is gone from the id, as "@asks/0f3a" becomes "0f3a" again, and
    // the two extra fields are gone too.
    EXPECT_EQ(json::parse(answer.value("body", "")), (json{{"id", "0f3a"}, {"behavior", "allow"}, {"origin", "bar"}}));
}

// What a relay carries to its service: the dashboard's reads and writes and an answer to a
// permission request, nothing else of the service's routes.
TEST(Relay, CarriesOnlyTheDashboardsRequestsAndAnAnswer)
{
    // Method and path count together: the answer route is carried as POST and refused as GET. The
    // last row shows that a path must match in full, since one trailing slash is enough to refuse
    // it.
    const struct {
        const char *method, *path;
        bool carried;
    } cases[] = {
        {"GET", "/api/state", true},
        {"GET", "/api/health", true},
        {"POST", "/api/mark", true},
        {"POST", "/api/hide", true},
        {"POST", "/api/limits/refresh", true},
        {"POST", "/api/permission/answer", true},
        {"GET", "/api/permission/answer", false},
        {"POST", "/api/permission/switch", false},
        {"POST", "/api/permission/open", false},
        {"GET", "/api/permission", false},
        {"POST", "/api/reply", false},
        {"POST", "/api/hook", false},
        {"POST", "/api/machines/add", false},
        {"POST", "/api/permission/answer/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(service::relayAllows(c.method, c.path), c.carried) << c.method << " " << c.path;
}

// The reader of a machine's answer on its own: what it keeps, what it refuses and why.
TEST(RemoteAnswer, KeepsOnlyWhatAChatShowsWithinTheLocalBounds)
{
    const std::string longText(1000, 'a');
    // "è" takes two bytes in UTF-8, the 400th and 401st here. Cutting after 400 bytes would leave
    // half a character, so the whole of it goes and 399 letters remain.
    const std::string accented = std::string(399, 'x') + "è"; // the cut falls inside "è"
    // Mixes fields a chat shows with ones that must go: the extra part of ask, the status in
    // permission, stale and payload.
    const json chat = {{"id", "c1"}, {"vis", "visible"}, {"state", "needs_you"}, {"title", longText},
                       {"project", accented}, {"link", "varnel-focus://x11?window=1"},
                       {"ask", {{"kind", "confirm"}, {"extra", {{"deep", {1, 2, 3}}}}}},
                       {"manual", {{"mode", "needs"}}}, {"reason", "Permesso: Bash"}, {"contextPct", 42},
                       {"model", "Opus 4.1"}, {"terminal", true}, {"updatedAt", 200}, {"startedAt", 100},
                       {"permission", {{"id", "ab12"}, {"tool", "Bash"}, {"status", "allow"}}}, {"stale", true},
                       {"payload", {{"huge", json::array({json::object()})}}}};
    const json state = {{"sessions", json::array({chat,
                                                  {{"id", "@far/c2"}, {"machine", "far"}},   // from a further machine
                                                  {{"id", std::string(401, 'i')}},          // an id too long to keep
                                                  {{"title", "no id"}},
                                                  {{"id", "c3"}, {"title", json::array({"nested"})}, {"ask", "write"}}})}};
    const service::RemoteAnswer a = service::readRemoteState(state.dump(), "devbox", 1000);
    ASSERT_TRUE(a.ok) << a.problem;
    // Of the five entries only c1 and c3 remain. The other three are dropped one by one, without
    // refusing the answer.
    ASSERT_EQ(a.sessions.size(), 2u) << a.sessions.dump();
    const json &kept = a.sessions[0];
    // Ids get the machine's prefix, for the chat and for its permission request alike, so that a
    // later answer can find its way back. The link is emptied because it points to a window on the
    // other machine.
    EXPECT_EQ(kept, json({{"id", "@devbox/c1"}, {"machine", "devbox"}, {"vis", "visible"}, {"state", "needs_you"},
                          {"title", std::string(service::kMaxSpooledText, 'a')}, {"project", std::string(399, 'x')},
                          {"link", ""}, {"ask", {{"kind", "confirm"}}}, {"manual", {{"mode", "needs"}}},
                          {"reason", "Permesso: Bash"}, {"contextPct", 42}, {"model", "Opus 4.1"}, {"terminal", true},
                          {"updatedAt", 200}, {"startedAt", 100},
                          {"permission", {{"id", "@devbox/ab12"}, {"tool", "Bash"}}}}));
    // A title that is a list and an ask that is plain text have the wrong type. The fields are
    // dropped and the chat stays.
    EXPECT_EQ(a.sessions[1], json({{"id", "@devbox/c3"}, {"machine", "devbox"}, {"link", ""}}));
}

// A chat's permission request: the texts a dialog shows, under the same bounds as a request made
// here, and nothing that could not be answered.
TEST(RemoteAnswer, APermissionRequestKeepsWhatItShowsOnlyWhileTheChatWaits)
{
    const json option = {{"label", "Blu"}, {"description", "Un blu tenue"}, {"extra", 1}};
    const json question = {{"question", "Quale colore?"}, {"header", "Colore"}, {"multiSelect", false},
                           {"options", {option, option}}};
    const json questionShown = {{"question", "Quale colore?"}, {"header", "Colore"}, {"multiSelect", false},
                                {"options", {{{"label", "Blu"}, {"description", "Un blu tenue"}},
                                             {{"label", "Blu"}, {"description", "Un blu tenue"}}}}};
    const std::string longCommand(5000, 'x');
    // Each case gives one chat in the stated state with one permission request, and what should be
    // left of the request after reading.
    struct Case {
        const char *what;
        std::string state;
        json permission; // as given
        json kept;       // null: the chat carries none
    } cases[] = {
        {"a command", "needs_you",
         {{"id", "0f3a"}, {"tool", "Bash"}, {"command", "make"}, {"forged", "x"}, {"nested", {{"a", {1, 2}}}}},
         {{"id", "@devbox/0f3a"}, {"tool", "Bash"}, {"command", "make"}}},
        {"a long command is cut", "needs_you", {{"id", "0f3a"}, {"tool", "Bash"}, {"command", longCommand}},
         {{"id", "@devbox/0f3a"}, {"tool", "Bash"}, {"command", longCommand.substr(0, service::kMaxShownText)}}},
        {"Claude's questions", "needs_you", {{"id", "0f3a"}, {"tool", "AskUserQuestion"}, {"questions", {question}}},
         {{"id", "@devbox/0f3a"}, {"tool", "AskUserQuestion"}, {"questions", {questionShown}}}},
        {"questions that cannot all be answered", "needs_you",
         {{"id", "0f3a"}, {"tool", "AskUserQuestion"}, {"questions", {{{"question", "Q?"}, {"options", {option}}}}}},
         nullptr},
        {"a chat that no longer waits", "working", {{"id", "0f3a"}, {"tool", "Bash"}}, nullptr},
        {"no tool", "needs_you", {{"id", "0f3a"}, {"command", "make"}}, nullptr},
        {"an id that is not the service's", "needs_you", {{"id", "../0f3a"}, {"tool", "Bash"}}, nullptr},
        {"an id too long", "needs_you", {{"id", std::string(65, 'a')}, {"tool", "Bash"}}, nullptr},
        {"no id", "needs_you", {{"tool", "Bash"}}, nullptr},
        {"not an object", "needs_you", "Bash", nullptr},
        {"beyond the size bound", "needs_you",
         {{"id", "0f3a"}, {"tool", "Bash"}, {"junk", json::array({json::object()})}}, nullptr},
    };
    // The last case's junk: many empty members, small each, too many together.
    cases[std::size(cases) - 1].permission["junk"] = json::array();
    // The 5000 empty objects come to 15001 characters as text: two for each, 4999 commas and the
    // two brackets.
    for (int i = 0; i < 5000; ++i)
        cases[std::size(cases) - 1].permission["junk"].push_back(json::object());
    for (const Case &c : cases) {
        const json state = {{"sessions", {{{"id", "c1"}, {"state", c.state}, {"permission", c.permission}}}}};
        const service::RemoteAnswer a = service::readRemoteState(state.dump(), "devbox", 1000);
        // A refused request costs the chat only its permission. The answer as a whole is still
        // good and the chat is still listed.
        ASSERT_TRUE(a.ok) << c.what << ": " << a.problem;
        ASSERT_EQ(a.sessions.size(), 1u) << c.what;
        // A chat without a permission yields null here, which is what the refused cases expect.
        EXPECT_EQ(a.sessions[0].value("permission", json()), c.kept) << c.what;
    }

    // A machine that cannot be reached offers nothing to answer: the answer could not get there.
    const json waiting = {{"sessions", {{{"id", "c1"}, {"state", "needs_you"},
                                         {"permission", {{"id", "0f3a"}, {"tool", "Bash"}}}}}}};
    // The sessions are the same in all three rounds and carry the request as read. The difference
    // is made in the merge, which keeps it for a connected machine alone.
    for (const auto state : {service::MachineState::Connected, service::MachineState::Unreachable,
                             service::MachineState::Connecting}) {
        service::MachineCopy there;
        there.name = "devbox";
        there.state = state;
        there.sessions = std::make_shared<const json>(service::readRemoteState(waiting.dump(), "devbox", 1000).sessions);
        json merged = {{"sessions", json::array()}};
        service::mergeMachines(merged, {there});
        ASSERT_EQ(merged["sessions"].size(), 1u);
        EXPECT_EQ(merged["sessions"][0].contains("permission"), state == service::MachineState::Connected)
            << service::machineStateWord(state);
    }
}

TEST(RemoteAnswer, RefusesWhatIsNoStateAndCapsWhatIsTooMuch)
{
    // The rows for depth lie on both sides of the bound. The one that passes has 50 brackets
    // inside an object, a list and a chat, 53 levels in all, while the one just beyond has a
    // single level too many. 1e999 is well-formed JSON but larger than a double can hold.
    struct Case {
        const char *what;
        std::string body;
        bool ok;
        const char *problemPart;
    } cases[] = {
        {"nested beyond the bound", R"({"sessions":[{"id":"c1","x":)" + std::string(200000, '[') + std::string(200000, ']') + "}]}", false, "annidata"},
        {"nested just beyond", std::string(service::kMaxRemoteDepth + 1, '[') + std::string(service::kMaxRemoteDepth + 1, ']'), false, "annidata"},
        {"nested deep but within", R"({"sessions":[{"id":"c1","x":)" + std::string(50, '[') + std::string(50, ']') + "}]}", true, ""},
        {"not JSON", "<html>", false, "non è uno stato"},
        {"an array", "[]", false, "non è uno stato"},
        {"cut short", R"({"sessions":[{"id":"c1")", false, "non è uno stato"},
        {"trailing bytes", R"({"sessions":[]} {})", false, "non è uno stato"},
        {"a number beyond a double", R"({"limits":{"windows":[{"label":"x","pct":1e999,"updatedAt":1}]}})", false, "non è uno stato"},
        {"no sessions at all", R"({"now":1})", true, ""},
    };
    for (const Case &c : cases) {
        const service::RemoteAnswer a = service::readRemoteState(c.body, "devbox", 1000);
        EXPECT_EQ(a.ok, c.ok) << c.what;
        // The reason is matched by a part of its text, so the rest of the wording may change.
        EXPECT_NE(a.problem.find(c.problemPart), std::string::npos) << c.what << ": " << a.problem;
    }

    // Builds the list as text, 500 chats above the cap. The ids run from c0 upwards, so the first
    // one kept shows which end was cut.
    std::string many = R"({"sessions":[)";
    for (size_t i = 0; i < service::kMaxChats + 500; ++i)
        many += (i ? "," : "") + json{{"id", "c" + std::to_string(i)}}.dump();
    const service::RemoteAnswer a = service::readRemoteState(many + "]}", "devbox", 1000);
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(a.sessions.size(), service::kMaxChats);
    EXPECT_EQ(a.sessions.front()["id"], "@devbox/c0"); // the first listed are the newest there
    // The surplus is reported and not silently lost: what was sent less what was kept is 500.
    EXPECT_EQ(a.chatsLeftOut, 500u);
}

TEST(RemoteAnswer, LimitFiguresMustBeNoLaterThanASmallSkew)
{
    const double now = 1'781'290'000;
    // Puts the window together as text so that pct and updatedAt can be any JSON, including 1e308
    // and null.
    const auto window = [](const std::string &label, const std::string &pct, const std::string &updatedAt) {
        return R"({"label":")" + label + R"(","pct":)" + pct + R"(,"resetsAt":1781300000,"updatedAt":)" + updatedAt + "}";
    };
    // One second inside the allowed skew and one second beyond it. The cast to a whole number
    // keeps decimals out of the text.
    const std::string within = std::to_string(static_cast<long long>(now + service::kRemoteClockSkew - 1));
    const std::string beyond = std::to_string(static_cast<long long>(now + service::kRemoteClockSkew + 1));
    const std::string body = R"({"limits":{"windows":[)" + window("a far future", "10", "1e308") + ","
                             + window("beyond skew", "10", beyond)
                             + "," + window("within skew", "10", within) + "," + window("past", "55.5", "1781289000")
                             + "," + window("no time", "10", "null") + "," + window("", "10", "1781289000") + "]}}";
    const service::RemoteAnswer a = service::readRemoteState(body, "devbox", now);
    ASSERT_TRUE(a.ok) << a.problem;
    std::vector<std::string> kept;
    for (const json &w : a.windows)
        kept.push_back(w["label"]);
    // Two of six windows remain, in the order they were sent. A time in the past is fine, here
    // 1000 seconds before now, but a window without a time or without a label is dropped.
    EXPECT_EQ(kept, (std::vector<std::string>{"within skew", "past"}));
    EXPECT_EQ(a.windows[1]["pct"], 55.5);

    // And in the merge: this machine's figure stays when the other machine's claims the future.
    json state = {{"limits", {{"windows", json::array({{{"label", "a far future"}, {"pct", 1}, {"updatedAt", now}}})}}}};
    service::MachineCopy there;
    there.name = "devbox";
    there.windows = std::make_shared<const json>(a.windows);
    // The reader has already dropped the other machine's window of this label, so the merge finds
    // no newer figure to put in place of the 1.
    service::mergeLimits(state["limits"], {there});
    EXPECT_EQ(state["limits"]["windows"][0]["pct"], 1);
}

} // namespace
} // namespace varnel::test
