// The hook and status-line commands: exit 0, nothing on standard output but the status line, no
// event lost whether the service runs, is down or hangs, and events applied in the order written.
#include "Payloads.h"
#include "ServiceHarness.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace varnel::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Makes the missing parent folders first, because the chain file is written into a home where no
// command has run yet. Each call replaces the previous content, and the temporary stream closes at
// the end of the statement, so the text is on disk before the next command reads it.
void writeFile(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string bigString(size_t n)
{
    return std::string(n, 'x');
}

} // namespace

// All cases share one home and one port, so whatever is usable piles up in a single spool. The
// service started at the end on that same port replays it, which shows what was really kept.
TEST(ServiceCommands, HookPrintsNothingAndExitsZeroForAnyInput)
{
    TempHome home;
    const int port = freePort(); // no service: the commands must not care
    const json huge = hookPayload("huge-1", "PostToolUse",
                                  {{"tool_name", "Read"}, {"tool_input", {{"file_path", "/x"}}},
                                   {"tool_response", {{"content", bigString(1024 * 1024)}}}});
    // The truncated case loses its closing brace after 30 bytes, and the invalid UTF-8 case ends
    // on 0xc3, the first half of a two-byte character, directly before the closing quote.
    const struct {
        const char *name;
        std::string input;
    } cases[] = {
        {"empty", ""},
        {"garbage", "\x01\x02 not json at all {{{"},
        {"array", "[1,2,3]"},
        {"no_session", json{{"hook_event_name", "Stop"}}.dump()},
        {"no_event_name", json{{"session_id", "abc"}}.dump()},
        {"wrong_types", json{{"session_id", 12}, {"hook_event_name", json::array()}}.dump()},
        {"truncated", promptPayload("t-1", "hello").dump().substr(0, 30)},
        {"invalid_utf8", "{\"session_id\":\"u-1\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"caf\xc3\"}"},
        {"huge_tool_output", huge.dump()},
        {"valid", promptPayload("ok-1", "hello").dump()},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const RunResult r = runBinary({"hook"}, tc.input, home.path(), port);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // The spool kept only what is usable, and never the tool output.
    const auto spool = fs::file_size(home.tavrin() + "/spool/events.jsonl");
    // The bound covers the whole spool, all cases together. The huge input alone carries 1,048,576
    // bytes of tool output, so this holds only if that output is dropped before writing.
    EXPECT_LT(spool, 4096u);

    ServiceProcess service(home.path(), port);
    ASSERT_TRUE(service.start());
    const json st = service.waitFor([](const json &s) {
        return !findSession(s, "ok-1").is_null() && !findSession(s, "huge-1").is_null();
    });
    // The oversized event is reduced, not discarded: its session and event name still arrive and
    // move the chat to working.
    EXPECT_EQ(findSession(st, "huge-1")["state"], "working");
    EXPECT_EQ(findSession(st, "ok-1")["title"], "hello");
    EXPECT_TRUE(findSession(st, "t-1").is_null());
}

// Parts without a value are left out rather than printed empty: no limits gives a line ending at
// the context, a null percentage drops the context too, and unreadable input leaves the bare name.
// The context is shown as a whole number, so 7.4 prints as 7%, and a newline inside the model name
// becomes a space to keep the output on one line.
TEST(ServiceCommands, StatusLinePrintsOneLineOfItsOwn)
{
    TempHome home;
    const int port = freePort();
    const struct {
        const char *name;
        std::string input;
        std::string line;
    } cases[] = {
        {"full", statusPayload("s-1", "Opus 4.1", 26, rateLimits(42, 1, 36, 2)).dump(),
         "Varnel · Opus 4.1 · contesto 26% · 5 ore 42% · settimana 36%\n"},
        {"no_limits", statusPayload("s-1", "Sonnet 4.5", 7.4).dump(), "Varnel · Sonnet 4.5 · contesto 7%\n"},
        {"garbage", "nope", "Varnel\n"},
        {"empty", "", "Varnel\n"},
        {"newline_in_model", statusPayload("s-1", "Evil\nModel", nullptr).dump(), "Varnel · Evil Model\n"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        const RunResult r = runBinary({"statusline"}, tc.input, home.path(), port);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, tc.line);
    }
}

// Each run is a new process on the same home, so overwriting the chain file is enough to switch
// from one chained command to the next.
TEST(ServiceCommands, StatusLineRunsTheChainedCommandWithTheSameInput)
{
    TempHome home;
    const int port = freePort();
    const std::string input = statusPayload("chain-1", "Opus 4.1", 26).dump();
    const std::string chain = home.tavrin() + "/statusline-chain.json";

    // The user's own command sees the same input (here: its size) and its output is ours.
    writeFile(chain, json{{"type", "command"}, {"command", "printf 'mine %s\\n' \"$(wc -c | tr -d ' ')\""}, {"padding", 0}}.dump());
    // wc counts bytes, so one byte added to or lost from the input changes the printed number. tr
    // removes the padding some versions of wc put before it.
    RunResult r = runBinary({"statusline"}, input, home.path(), port);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "mine " + std::to_string(input.size()) + "\n");

    // A chained command that fails still leaves us exiting 0 with its output.
    writeFile(chain, json{{"type", "command"}, {"command", "echo partial; exit 3"}}.dump());
    // Only the output of the chained command is passed on; its exit status 3 is not.
    r = runBinary({"statusline"}, input, home.path(), port);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "partial\n");

    // A chained command that hangs is stopped, with what it started.
    writeFile(chain, json{{"type", "command"}, {"command", "echo started; sleep 60 & sleep 60"}}.dump());
    // The background sleep inherits the shell's standard output. If only the shell were killed,
    // reading that output to its end could take the full 60 seconds, so the whole group of
    // processes has to go.
    r = runBinary({"statusline"}, input, home.path(), port, {}, 30);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "started\n");

    // A chain file that is not what the installer writes gives our own line.
    for (const std::string bad : {"not json", "[]", R"({"type":"command"})", R"({"type":"static","command":"echo x"})"}) {
        // In turn: not JSON, JSON that is not an object, no command, and a type other than
        // command. The last one holds a command that would run, so printing x would mean the type
        // was ignored.
        SCOPED_TRACE(bad);
        writeFile(chain, bad);
        r = runBinary({"statusline"}, input, home.path(), port);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "Varnel · Opus 4.1 · contesto 26%\n");
    }
}

TEST(ServiceCommands, EventsWaitInTheSpoolAndReplayInOrder)
{
    TempHome home;
    const int port = freePort();
    // Order matters: the same events in another order give another state.
    const std::vector<json> events = {
        promptPayload("order-a", "First job"),
        toolPayload("order-a", "PermissionRequest", "Bash"),
        toolPayload("order-a", "PostToolUse", "Bash"),
        promptPayload("order-b", "Second job"),
        hookPayload("order-b", "Stop"),
        toolPayload("order-b", "PermissionRequest", "Write"),
        promptPayload("order-c", "Third job"),
        hookPayload("order-c", "SessionEnd", {{"reason", "logout"}}),
    };
    // Each command ends before the next one starts, so the order in the spool is the order of the
    // list. The checks inside are fatal because the states expected below depend on every event
    // being there.
    for (const json &e : events) {
        const RunResult r = runBinary({"hook"}, e.dump(), home.path(), port);
        ASSERT_EQ(r.exitCode, 0);
        ASSERT_EQ(r.out, "");
    }
    // The reset times of 4e9, read as Unix seconds, fall in 2096, so both windows are still
    // current when the service replays this update.
    runBinary({"statusline"}, statusPayload("order-a", "Opus 4.1", 33, rateLimits(12, 4e9, 34, 4e9)).dump(), home.path(), port);

    ServiceProcess service(home.path(), port);
    ASSERT_TRUE(service.start());
    // Replay happens before the service answers: the first state already has everything.
    const json st = service.state();
    // The tool result comes after the permission request and puts the chat back to work; the other
    // way round it would still be waiting for the user.
    EXPECT_EQ(findSession(st, "order-a")["state"], "working");
    EXPECT_EQ(findSession(st, "order-a")["contextPct"], 33);
    // Here the permission request comes after the Stop, so the chat asks for the user; with the
    // Stop last it would be done.
    EXPECT_EQ(findSession(st, "order-b")["state"], "needs_you");
    EXPECT_EQ(findSession(st, "order-b")["ask"]["kind"], "confirm");
    EXPECT_EQ(findSession(st, "order-c")["state"], "closed");
    EXPECT_EQ(st["limits"]["windows"][0]["pct"], 12);
}

TEST(ServiceCommands, CommandsNeverWaitOnAHangingService)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    // A suspended process differs from one that is down: the kernel can still accept connections
    // on its listening socket, so a command would meet silence instead of a refusal.
    live.process.pause();
    const RunResult hook = live.hook(promptPayload("hang-1", "While it hangs"));
    const RunResult status = live.statusLine(statusPayload("hang-1", "Opus 4.1", 5));
    EXPECT_TRUE(hook.finished);
    EXPECT_EQ(hook.exitCode, 0);
    EXPECT_EQ(hook.out, "");
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_EQ(status.out, "Varnel · Opus 4.1 · contesto 5%\n");
    live.process.resume();
    // Waits for the percentage because it comes from the second command; the chat alone could
    // appear with only the prompt applied.
    const json st = live.process.waitFor([](const json &s) {
        const json c = findSession(s, "hang-1");
        return !c.is_null() && c["contextPct"] == 5;
    });
    EXPECT_EQ(findSession(st, "hang-1")["state"], "working");
}

TEST(ServiceCommands, ALockedSpoolSendsTheEventBesideIt)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    live.hook(promptPayload("lock-0", "before")); // creates the spool
    live.process.waitFor([](const json &s) { return !findSession(s, "lock-0").is_null(); });

    // Hold the spool as the service does while emptying it.
    const std::string spool = live.home.tavrin() + "/spool/events.jsonl";
    // Opened without O_CREAT, so the spool must already exist; the event sent above sees to that.
    const int fd = open(spool.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file description, so this lock also shuts out the commands and
    // the service, which open the file themselves.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult r = live.hook(promptPayload("lock-1", "while locked"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    // The lock is still held here: the event has to reach the state from the side file, without
    // waiting for the spool to be free.
    const json st = live.process.waitFor([](const json &s) { return !findSession(s, "lock-1").is_null(); });
    EXPECT_EQ(findSession(st, "lock-1")["state"], "working");
    flock(fd, LOCK_UN);
    close(fd);
    // The side file is consumed and removed.
    live.process.waitFor([&](const json &) {
        // The state passed in is ignored; the wait serves only to look at the folder repeatedly.
        // rfind with position 0 tests for a prefix.
        for (const auto &e : fs::directory_iterator(live.home.tavrin() + "/spool"))
            if (e.path().filename().string().rfind("late-", 0) == 0)
                return false;
        return true;
    });
    for (const auto &e : fs::directory_iterator(live.home.tavrin() + "/spool"))
        EXPECT_NE(e.path().filename().string().rfind("late-", 0), 0u) << e.path();
}

TEST(ServiceCommands, ManyHooksAtOnceLoseNothing)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    constexpr int kChats = 40;
    std::vector<std::thread> threads;
    for (int i = 0; i < kChats; ++i) {
        // The index is captured by value because the loop changes it while threads run; the
        // service is captured by reference and outlives them, since all are joined below.
        threads.emplace_back([&live, i] {
            const std::string sid = "many-" + std::to_string(i);
            // Each chat's own events in order; the chats race one another.
            live.hook(promptPayload(sid, "Job " + std::to_string(i)));
            live.hook(toolPayload(sid, "PreToolUse", "Bash"));
            // Each chat reports its own index as percentage, 0 to 39, so an update applied to the
            // wrong chat shows up.
            live.statusLine(statusPayload(sid, "Opus 4.1", i));
            live.hook(toolPayload(sid, "PostToolUse", "Bash"));
            // The last event decides the final state: even chats end done, odd ones needs_you.
            // Losing it would leave the chat working after its tool result.
            if (i % 2 == 0)
                live.hook(hookPayload(sid, "Stop"));
            else
                live.hook(toolPayload(sid, "PermissionRequest", "Bash"));
        });
    }
    for (auto &t : threads)
        t.join();
    const json st = live.process.waitFor([](const json &s) {
        int settled = 0;
        for (int i = 0; i < kChats; ++i) {
            const json c = findSession(s, "many-" + std::to_string(i));
            // Each comparison adds 1 or 0, and the null test comes first so that an absent chat is
            // never indexed.
            settled += !c.is_null() && c["state"] == (i % 2 == 0 ? "done" : "needs_you") && c["contextPct"] == i;
        }
        return settled == kChats;
    });
    // Checks every chat again after the wait, so a failure names the chat and the field instead of
    // only a count.
    for (int i = 0; i < kChats; ++i) {
        SCOPED_TRACE(i);
        const json c = findSession(st, "many-" + std::to_string(i));
        ASSERT_FALSE(c.is_null());
        EXPECT_EQ(c["state"], i % 2 == 0 ? "done" : "needs_you");
        EXPECT_EQ(c["title"], "Job " + std::to_string(i));
        EXPECT_EQ(c["contextPct"], i);
    }
}

TEST(ServiceCommands, TheSpoolStopsGrowingWhenNobodyConsumesIt)
{
    TempHome home;
    const int port = freePort();
    const std::string spool = home.tavrin() + "/spool/events.jsonl";
    // Creates the spool, since resize_file needs an existing file. No service runs in this test,
    // so nothing empties it or reads the zero bytes that the resizing adds.
    runBinary({"hook"}, promptPayload("cap-0", "x").dump(), home.path(), port);
    const auto size = [&] { return fs::file_size(spool); };

    // Over the soft cap: status-line updates (each superseded by the next) are given up first.
    fs::resize_file(spool, 17u * 1024 * 1024);
    auto before = size();
    // At 17 MiB the spool is past the soft cap but not the hard one: the update is not stored, yet
    // its line is still printed, while the Stop below is still appended.
    RunResult r = runBinary({"statusline"}, statusPayload("cap-0", "Opus 4.1", 5).dump(), home.path(), port);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Varnel · Opus 4.1 · contesto 5%\n");
    EXPECT_EQ(size(), before);
    r = runBinary({"hook"}, hookPayload("cap-0", "Stop").dump(), home.path(), port);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_GT(size(), before);

    // Over the hard cap: nothing more.
    fs::resize_file(spool, 65u * 1024 * 1024);
    // Measured again, because both the Stop and the second resize changed the size.
    before = size();
    r = runBinary({"hook"}, hookPayload("cap-0", "Stop").dump(), home.path(), port);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(size(), before);
}
