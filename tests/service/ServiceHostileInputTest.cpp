// What a careless or hostile program of the same user can hand the service and its commands:
// payloads too large or too slow for a quick reading, text that cannot be decoded, and links
// planted in the data folder. Every event is kept, and no file outside the folder is written.
#include "commands/PayloadReducer.h"
#include "Payloads.h"
#include "ServiceHarness.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varnel::test;
using nlohmann::json;
namespace fs = std::filesystem;

// Drives the real hook command and service with awkward input, then tests the payload code
// directly without a process. The first two tests start a service in a private HOME, send events
// through the hook command and poll the service's state until the session shows up. One of them
// feeds the command through a pipe at a chosen pace; the other plants symbolic links and compares
// their targets afterwards. The last two call repairJsonString and PayloadReducer in memory, where
// exact output can be checked.
extern char **environ;

namespace {

// Runs the hook command with its standard input on a pipe, as Claude Code does, writing the
// payload in pieces of `piece` bytes with `gap` seconds between them.
int hookThroughPipe(const LiveService &live, const std::string &payload, size_t piece, double gap)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const std::string bin = serviceBinary();
    // The child gets just these three variables, nothing from the test's own environment. envp
    // points into these strings, so the vector must stay unchanged until the spawn is done.
    std::vector<std::string> env = {"HOME=" + live.home.path(), "VARNEL_BASE=http://127.0.0.1:" + std::to_string(live.port),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    // Without this the child would hold a write end of its own input pipe and would not see end of
    // input, even after the parent closes its copy.
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const char *argv[] = {bin.c_str(), "hook", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, const_cast<char *const *>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // posix_spawn returns the error number itself, so anything but 0 means that no child exists to
    // wait for.
    if (rc != 0) {
        ::close(fds[1]);
        return -1;
    }
    // The command may exit before it has read everything. The write must then fail with an error,
    // which ends the loop, instead of a signal that kills the test process. The setting holds for
    // the whole process from here on.
    std::signal(SIGPIPE, SIG_IGN);
    for (size_t at = 0; at < payload.size(); at += piece) {
        if (at > 0 && gap > 0)
            sleepSeconds(gap);
        // The last piece may be shorter: 40 bytes in pieces of 16 go out as 16, 16 and 8.
        const size_t n = std::min(piece, payload.size() - at);
        size_t sent = 0;
        // A write to a pipe may take fewer bytes than asked, so the rest of the piece is sent
        // again from where it stopped.
        while (sent < n) {
            const ssize_t w = ::write(fds[1], payload.data() + at + sent, n - sent);
            if (w <= 0)
                break;
            sent += static_cast<size_t>(w);
        }
        if (sent < n)
            break; // the command stopped reading
    }
    ::close(fds[1]);
    // The write end is closed before this wait; a command reading to end of input would otherwise
    // block, and the wait with it.
    int status = 0;
    waitpid(pid, &status, 0);
    // A command ended by a signal gives -1, the same as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as empty, so a deleted victim also fails the comparison with
// its expected text.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// The cases share one service, so each uses its own session id and cannot be satisfied by the
// event of another.
TEST(HostileInput, EveryEventIsKeptHoweverLargeSlowOrBadlyEncoded)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    const std::string log(9 * 1024 * 1024, 'x');
    json tool = toolPayload("huge-output", "PostToolUse", "Bash");
    tool["tool_response"] = {{"stdout", std::string(24 * 1024 * 1024, 'y')}, {"stderr", ""}};
    const struct {
        const char *what;
        std::string id, payload;
        size_t piece;
        double gap;
        // The 9 MB prompt expects 60 characters, the 17 of "Look at this log " and 43 x, then an
        // ellipsis. Each undecodable half or byte expects one U+FFFD.
        std::string title; // expected, when the payload names one
    } cases[] = {
        {"a pasted log of 9 MB as the prompt", "big-prompt", promptPayload("big-prompt", "Look at this log " + log).dump(),
         65536, 0, "Look at this log " + std::string(43, 'x') + "…"},
        {"a tool output of 24 MB", "huge-output", tool.dump(), 65536, 0, ""},
        {"a writer that takes over a second", "slow-writer", promptPayload("slow-writer", "Take your time").dump(), 16,
         0.1, "Take your time"},
        {"a lone surrogate where the client cut a text", "surrogate",
         R"({"session_id":"surrogate","hook_event_name":"UserPromptSubmit","prompt":"Fix it \ud83d now"})", 65536, 0,
         "Fix it \xef\xbf\xbd now"},
        {"a reversed pair and bytes that are not UTF-8", "bad-bytes",
         "{\"session_id\":\"bad-bytes\",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"a\\udc00\\ud800b \xff\xc3 c\"}",
         65536, 0, "a\xef\xbf\xbd\xef\xbf\xbd" "b \xef\xbf\xbd\xef\xbf\xbd c"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(hookThroughPipe(live, tc.payload, tc.piece, tc.gap), 0);
        // waitFor returns the last state even when time runs out, so the session is looked up
        // again and checked for null.
        const json st = live.process.waitFor([&](const json &s) { return !findSession(s, tc.id).is_null(); }, 10);
        const json chat = findSession(st, tc.id);
        ASSERT_FALSE(chat.is_null());
        if (!tc.title.empty()) {
            EXPECT_EQ(chat["title"], tc.title);
        }
    }
}

TEST(HostileInput, LinksPlantedInTheDataFolderAreNeverWrittenThrough)
{
    LiveService live;
    const std::string tavrin = live.home.tavrin();
    const std::string outside = live.home.path() + "/outside";
    fs::create_directories(tavrin + "/spool");
    fs::create_directories(outside);
    const std::string precious = "precious, not the service's\n";
    const char *planted[] = {"spool/events.jsonl", "varnel.db-wal", "varnel.db-journal", "service.lock"};
    for (const char *name : planted) {
        // Only the last part of the name is kept: spool/events.jsonl gets its victim at
        // outside/events.jsonl.
        const std::string victim = outside + "/" + fs::path(name).filename().string();
        std::ofstream(victim) << precious;
        fs::create_symlink(victim, tavrin + "/" + name);
    }

    // The command writes its event beside the planted spool, and the service picks it up.
    EXPECT_EQ(live.hook(promptPayload("linked-1", "Through a link?")).exitCode, 0);
    // The service starts only now, so the first event had to wait on disk; the second one is sent
    // while it runs.
    ASSERT_TRUE(live.process.start());
    const json st = live.process.waitFor([](const json &s) { return !findSession(s, "linked-1").is_null(); });
    EXPECT_FALSE(findSession(st, "linked-1").is_null());
    live.hook(promptPayload("linked-2", "And after"));
    live.process.waitFor([](const json &s) { return !findSession(s, "linked-2").is_null(); });
    // Stopping first means that anything written during shutdown is covered by the comparison too.
    live.process.stop();
    for (const char *name : planted)
        EXPECT_EQ(readFile(outside + "/" + fs::path(name).filename().string()), precious) << name;
    // symlink_status looks at the entry itself. Following the link would find the regular victim
    // file and pass even with the link still in place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tavrin + "/spool/events.jsonl")));

    // A data file planted as a link is not used: the service works from memory and says so.
    for (const char *side : {"varnel.db", "varnel.db-wal", "varnel.db-shm", "varnel.db-journal"})
        fs::remove(tavrin + "/" + side);
    std::ofstream(outside + "/data") << precious;
    // create_symlink throws if the name exists, hence the removal above, which deletes links and
    // not their targets.
    fs::create_symlink(outside + "/data", tavrin + "/varnel.db");
    ASSERT_TRUE(live.process.start());
    live.hook(promptPayload("linked-3", "Into memory"));
    const json mem = live.process.waitFor([](const json &s) { return !findSession(s, "linked-3").is_null(); });
    // The session is visible although storage reports failure, which shows that the event was kept
    // without the data file.
    EXPECT_EQ(mem["storage"]["ok"], false);
    live.process.stop();
    EXPECT_EQ(readFile(outside + "/data"), precious);
}

TEST(PayloadReducer, TextIsMadeDecodable)
{
    using varnel::service::repairJsonString;
    // Raw and repaired are the inside of a JSON string, with escapes still written out. Some
    // literals are split because a hex escape would swallow a following letter such as b.
    const struct {
        const char *what;
        std::string raw;
        bool cut;
        std::string repaired;
    } cases[] = {
        {"a valid pair stays", R"(\ud83d\ude00)", false, R"(\ud83d\ude00)"},
        {"a lone high half", R"(a\ud83d b)", false, R"(a\ufffd b)"},
        {"a lone low half", R"(\ude00)", false, R"(\ufffd)"},
        {"a reversed pair", R"(\udc00\ud800)", false, R"(\ufffd\ufffd)"},
        {"an unknown escape", R"(\q)", false, R"(\ufffd)"},
        {"a raw control character", std::string("a\x01" "b"), false, R"(a\u0001b)"},
        {"bytes that are not UTF-8", std::string("\xff\xc3("), false, R"(\ufffd\ufffd()"},
        {"an overlong form", std::string("\xc0\xaf"), false, R"(\ufffd\ufffd)"},
        {"valid UTF-8 stays", std::string("caf\xc3\xa9"), false, std::string("caf\xc3\xa9")},
        {"cut inside an escape", R"(ab\ud8)", true, "ab"},
        {"cut after a high half", R"(ab\ud83d)", true, "ab"},
        {"cut inside a character", std::string("ab\xe2\x82"), true, "ab"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(repairJsonString(tc.raw, tc.cut), tc.repaired);
    }
}

TEST(PayloadReducer, LongValuesAreSkippedOrCutWithoutBeingHeld)
{
    using varnel::service::PayloadReducer;
    // With 16 as the first argument, the 19-character prompt comes out as its first 16, ending at
    // f.
    PayloadReducer r(16, 1024);
    const std::string payload = R"({"session_id":"s-1","tool_response":{"stdout":"0123456789012345678"},)"
                                R"("prompt":"0123456789abcdefXYZ","n":1.5,"list":[1,2]})";
    // Fed a byte at a time, as a slow writer would.
    for (char c : payload)
        r.feed(std::string_view(&c, 1));
    // The whole tool_response member is gone, with its comma, while the number and the short list
    // pass through unchanged.
    EXPECT_EQ(r.finish(), R"({"session_id":"s-1","prompt":"0123456789abcdef","n":1.5,"list":[1,2]})");
    // A writer that went silent mid-way still gives the members it completed; a payload at hand
    // that ends there is not one.
    PayloadReducer cut;
    cut.feed(R"({"session_id":"s-2","hook_event_name":"Stop","prompt":"half)");
    EXPECT_EQ(cut.finish(true), R"({"session_id":"s-2","hook_event_name":"Stop"})");
    // Asked again without the flag, the same reducer still treats its input as incomplete and
    // gives nothing.
    EXPECT_EQ(cut.finish(), "");
    // An empty result means refused: the top level must be an object, and text after its closing
    // brace spoils it.
    EXPECT_EQ(PayloadReducer::reduce("[1,2]"), "");
    EXPECT_EQ(PayloadReducer::reduce(R"({"a":1} trailing)"), "");
}
