// What survives a restart, what leaves and when, and what a damaged data file does; plus the
// store's keeping rules at exact instants, in process.
#include "Paths.h"
#include "Payloads.h"
#include "ServiceHarness.h"
#include "store/ChatRules.h"
#include "store/ChatStore.h"
#include "store/Event.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace varnel::test;
using nlohmann::json;
namespace fs = std::filesystem;
namespace vs = varnel::service;

namespace {

json withoutNow(json st)
{
    st.erase("now");
    return st;
}

std::vector<std::string> filesStartingWith(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(e.path().filename().string());
    return out;
}

} // namespace

TEST(ServiceStorage, RestartKeepsChatsMarksHidesAndLimits)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    const double now = static_cast<double>(time(nullptr));
    live.hook(promptPayload("keep-1", "Persisted chat"));
    live.hook(toolPayload("keep-1", "PermissionRequest", "Bash"));
    live.hook(promptPayload("keep-2", "Hidden chat"));
    live.hook(promptPayload("keep-3", "Closed chat"));
    live.hook(hookPayload("keep-3", "SessionEnd"));
    live.statusLine(statusPayload("keep-1", "Opus 4.1", 61, rateLimits(42, now + 3600, 12, now + 86400)));
    live.process.waitFor([](const json &s) {
        return findSession(s, "keep-1")["contextPct"] == 61 && findSession(s, "keep-3")["state"] == "closed"
               && !findSession(s, "keep-2").is_null();
    });
    ASSERT_EQ(httpPost(live.port, "/api/mark", json{{"id", "keep-1"}, {"mode", "done"}}.dump()).status, 200);
    ASSERT_EQ(httpPost(live.port, "/api/hide", json{{"id", "keep-2"}}.dump()).status, 200);
    const json before = withoutNow(live.process.state());
    ASSERT_EQ(before["sessions"].size(), 3u);
    EXPECT_EQ(live.process.stop(), 0);

    ASSERT_TRUE(live.process.start());
    const json after = withoutNow(live.process.state());
    EXPECT_EQ(after, before);
    // The restored mark still ends at the next real change.
    live.hook(promptPayload("keep-1", "Go on"));
    const json st = live.process.waitFor([](const json &s) { return findSession(s, "keep-1")["state"] == "working"; });
    EXPECT_TRUE(findSession(st, "keep-1")["manual"].is_null());
}

TEST(ServiceStorage, ADamagedDataFileIsKeptAsideAndTheServiceStartsEmpty)
{
    const std::vector<std::string> damages = {
        "this is not a database",
        std::string("SQLite format 3\0", 16) + std::string(4000, '\x7f'),
        "",
    };
    for (size_t i = 0; i < damages.size(); ++i) {
        SCOPED_TRACE(i);
        LiveService live;
        fs::create_directories(live.home.tavrin());
        const std::string db = live.home.tavrin() + "/varnel.db";
        if (i < 2) {
            std::ofstream(db, std::ios::binary) << damages[i];
        } else {
            // A real database, then cut in half.
            ASSERT_TRUE(live.process.start());
            for (int n = 0; n < 50; ++n)
                live.hook(promptPayload("cut-" + std::to_string(n), "x"));
            live.process.waitFor([](const json &s) { return s["sessions"].size() == 50; });
            live.process.stop();
            fs::remove(live.home.tavrin() + "/spool/events.jsonl");
            const auto size = fs::file_size(db);
            fs::resize_file(db, size / 2);
            fs::remove(db + "-wal");
        }
        ASSERT_TRUE(live.process.start()) << live.process.stderrText();
        const json st = live.process.state();
        EXPECT_TRUE(st["sessions"].is_array());
        if (i < 2) {
            EXPECT_TRUE(st["sessions"].empty());
        }
        EXPECT_EQ(filesStartingWith(live.home.tavrin(), "varnel.db.damaged-").size(), 1u);
        EXPECT_NE(live.process.stderrText().find("damaged"), std::string::npos);
        // And it works as usual from there.
        live.hook(promptPayload("after-1", "fresh start"));
        const json after = live.process.waitFor([](const json &s) { return !findSession(s, "after-1").is_null(); });
        EXPECT_EQ(findSession(after, "after-1")["state"], "working");
    }
}

TEST(ServiceStorage, TheSpoolIsEmptiedOnceConsumedAndNothingIsAppliedTwice)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    // Well over the rotation threshold, as many status lines of a busy day would be.
    const std::string sid = "rotate-1";
    live.hook(promptPayload(sid, "Busy"));
    std::string lines;
    for (int i = 0; i < 1200; ++i) {
        live.statusLine(statusPayload(sid, "Opus 4.1", i % 100));
        if (i == 600)
            live.hook(hookPayload(sid, "Stop"));
    }
    live.process.waitFor([&](const json &s) { return findSession(s, sid)["contextPct"] == 99; });
    const std::string spool = live.home.tavrin() + "/spool/events.jsonl";
    live.process.waitFor([&](const json &) { return fs::file_size(spool) < 256 * 1024; });
    EXPECT_LT(fs::file_size(spool), 256u * 1024);

    ASSERT_EQ(httpPost(live.port, "/api/mark", json{{"id", sid}, {"mode", "needs"}}.dump()).status, 200);
    const json before = withoutNow(live.process.state());
    live.process.stop();
    ASSERT_TRUE(live.process.start());
    // Had the Stop been replayed the mark would stay (no change), but had the earlier prompt been
    // replayed after it, the mark would be gone: the state is exactly as it was.
    EXPECT_EQ(withoutNow(live.process.state()), before);
}

TEST(ServiceStorage, ClosedChatsLeaveAfterADay)
{
    // Events spooled long ago, as after a long downtime: the service applies them at their own
    // instants and then lets what is too old go.
    TempHome home;
    const double now = static_cast<double>(time(nullptr));
    const vs::Paths paths = vs::pathsForHome(home.path());
    fs::create_directories(paths.spoolDir);
    std::ofstream spool(paths.spoolFile, std::ios::binary);
    const struct {
        const char *sid;
        double at;
    } closes[] = {{"closed-old", now - 26 * 3600}, {"closed-recent", now - 3600}};
    for (const auto &c : closes) {
        for (const char *event : {"UserPromptSubmit", "SessionEnd"}) {
            const json payload = hookPayload(c.sid, event, {{"prompt", "x"}});
            spool << vs::makeSpoolLine(vs::EventKind::Hook, payload.dump(), {}, c.at) << "\n";
        }
    }
    spool << vs::makeSpoolLine(vs::EventKind::Hook, promptPayload("open-old", "x").dump(), {}, now - 26 * 3600) << "\n";
    spool.close();

    ServiceProcess service(home.path(), freePort());
    ASSERT_TRUE(service.start());
    const json st = service.state();
    EXPECT_TRUE(findSession(st, "closed-old").is_null());
    EXPECT_EQ(findSession(st, "closed-recent")["vis"], "closed");
    EXPECT_EQ(findSession(st, "open-old")["state"], "working");
}

TEST(ServiceStorage, OneServicePerHome)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    const RunResult second = runBinary({"serve"}, "", live.home.path(), freePort(), {}, 30);
    EXPECT_TRUE(second.finished);
    EXPECT_NE(second.exitCode, 0);
    EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
    // A busy port is reported too.
    TempHome other;
    const RunResult busy = runBinary({"serve"}, "", other.path(), live.port, {}, 30);
    EXPECT_NE(busy.exitCode, 0);
    EXPECT_FALSE(busy.err.empty());
}

// ---- The keeping rules at exact instants ----

namespace {

vs::Event hookEvent(const std::string &sid, const std::string &name, double t)
{
    vs::Event e;
    e.kind = vs::EventKind::Hook;
    e.sessionId = sid;
    e.name = name;
    e.t = t;
    e.cwd = "/p/app";
    return e;
}

} // namespace

TEST(ChatStoreRules, ClosedChatsStayExactlyADay)
{
    vs::ChatStore store;
    const double t0 = 1'800'000'000;
    store.apply(hookEvent("a", "UserPromptSubmit", t0));
    store.apply(hookEvent("a", "SessionEnd", t0 + 10));
    EXPECT_TRUE(store.purge(t0 + 10 + 86400).empty());
    EXPECT_EQ(store.purge(t0 + 10 + 86400 + 1), std::vector<std::string>{"a"});
    EXPECT_EQ(store.find("a"), nullptr);
}

TEST(ChatStoreRules, SilentChatsGoAfterTwoWeeksAndTheCountIsCapped)
{
    vs::ChatStore store;
    const double t0 = 1'800'000'000;
    store.apply(hookEvent("quiet", "Stop", t0));
    EXPECT_TRUE(store.purge(t0 + vs::kIdleKeepSeconds).empty());
    EXPECT_EQ(store.purge(t0 + vs::kIdleKeepSeconds + 1).size(), 1u);

    for (size_t i = 0; i < vs::kMaxChats + 10; ++i)
        store.apply(hookEvent("c" + std::to_string(i), "UserPromptSubmit", t0 + static_cast<double>(i)));
    // The cap holds at every moment, not only once maintenance runs.
    EXPECT_LE(store.size(), vs::kMaxChats);
    EXPECT_GE(store.size(), vs::kMaxChats - 40);
    EXPECT_TRUE(store.purge(t0 + static_cast<double>(vs::kMaxChats) + 20).empty());
    EXPECT_EQ(store.find("c0"), nullptr); // the longest silent went first
    EXPECT_NE(store.find("c" + std::to_string(vs::kMaxChats + 9)), nullptr);
}

TEST(ChatStoreRules, TitlesFromPrompts)
{
    const struct {
        std::string prompt, title;
    } cases[] = {
        {"Fix the bug", "Fix the bug"},
        {"  many \n\n spaces\there ", "many spaces here"},
        {"/compact", ""},
        {"<command-name>/review</command-name>", ""},
        {"   ", ""},
        {std::string(61, 'a'), std::string(60, 'a') + "…"},
        {std::string(60, 'a'), std::string(60, 'a')},
        {std::string(59, 'a') + "è" + "bcd", std::string(59, 'a') + "è…"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.prompt);
        EXPECT_EQ(vs::titleFromPrompt(tc.prompt), tc.title);
    }
    EXPECT_EQ(vs::cutUtf8("caffè", 5), "caff");
    EXPECT_EQ(vs::cutUtf8("caffè", 6), "caffè");
}

TEST(ChatStoreRules, BaseAddressGivesThePort)
{
    const struct {
        const char *base;
        int port;
    } cases[] = {
        {nullptr, 7676},
        {"", 7676},
        {"http://127.0.0.1:41234", 41234},
        {"http://127.0.0.1:41234/", 41234},
        {"http://localhost:8080/api", 8080},
        {"http://127.0.0.1", 7676},
        {"http://127.0.0.1:99999", 7676},
        {"http://127.0.0.1:12ab", 7676},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.base ? tc.base : "(null)");
        EXPECT_EQ(vs::portFromBase(tc.base), tc.port);
    }
}
