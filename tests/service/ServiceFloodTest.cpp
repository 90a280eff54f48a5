// A flood of made-up chats, as any program of the user could write into the spool: the chat cap
// holds at every moment, real chats with activity stay, and polls are answered throughout.
#include "Clock.h"
#include "Paths.h"
#include "Payloads.h"
#include "ServiceHarness.h"
#include "store/ChatStore.h"
#include "store/Event.h"
#include "store/Spool.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace varnel::test;
using namespace varnel::service;
using nlohmann::json;

namespace {

Event eventOf(const json &payload, double t)
{
    const std::optional<Event> e = parseSpoolLine(makeSpoolLine(EventKind::Hook, payload.dump(), Hints{}, t));
    EXPECT_TRUE(e.has_value());
    return e.value_or(Event{});
}

} // namespace

TEST(ChatCap, AFloodNeverPushesOutAChatWithActivity)
{
    ChatStore store;
    const double t0 = 1.78e9;
    // An older chat that has been silent for a while, and a real one that worked recently.
    store.apply(eventOf(promptPayload("old-silent", "Set up the project"), t0 - 3 * 86400));
    store.apply(eventOf(promptPayload("real", "Fix the login redirect"), t0));
    store.apply(eventOf(hookPayload("real", "Stop"), t0 + 40));
    // Far more made-up chats than the cap, each newer than the real one and silent afterwards.
    size_t most = 0;
    for (int i = 0; i < 2300; ++i) {
        store.apply(eventOf(promptPayload("flood-" + std::to_string(i), "x"), t0 + 60 + i * 0.01));
        most = std::max(most, store.size());
    }
    EXPECT_LE(most, kMaxChats);
    ASSERT_NE(store.find("real"), nullptr);
    EXPECT_EQ(store.find("old-silent"), nullptr);
    // The newest made-up chat got in: the store is not frozen by a flood either.
    EXPECT_NE(store.find("flood-2299"), nullptr);
    store.purge(t0 + 120);
    EXPECT_NE(store.find("real"), nullptr);
    EXPECT_LE(store.size(), kMaxChats);
}

TEST(ChatCap, EvictionOrder)
{
    const auto chat = [](const char *state, double started, double updated) {
        Chat c;
        c.state = state;
        c.startedAt = started;
        c.updatedAt = c.seenAt = updated;
        return c;
    };
    const struct {
        const char *what;
        Chat first, second;
    } cases[] = {
        {"closed before open, whatever their age", chat("closed", 500, 900), chat("done", 10, 20)},
        {"silent since its first event before one with activity", chat("working", 900, 900), chat("done", 10, 20)},
        {"among active chats the longest silent", chat("done", 10, 20), chat("done", 10, 30)},
        {"among silent chats the oldest", chat("working", 10, 10), chat("working", 30, 30)},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_TRUE(evictsBefore(tc.first, tc.second));
        EXPECT_FALSE(evictsBefore(tc.second, tc.first));
    }
}

TEST(ServiceFlood, PollsAreAnsweredWhileAFloodIsConsumed)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    live.hook(promptPayload("real", "Fix the login redirect"));
    live.hook(hookPayload("real", "Stop"));
    live.process.waitFor([](const json &s) { return findSession(s, "real").value("state", "") == "done"; });

    // 30,000 made-up chats land in the spool at once, as a single write.
    const Paths paths = pathsForHome(live.home.path());
    std::string block;
    const double now = wallSeconds();
    for (int i = 0; i < 30000; ++i) {
        if (!block.empty())
            block += '\n';
        block += makeSpoolLine(EventKind::Hook, promptPayload("flood-" + std::to_string(i), "x").dump(), Hints{},
                               now + 1 + i * 0.001);
    }
    ASSERT_EQ(appendToSpool(paths, block, false, monotonic() + 5), AppendResult::Written);

    // Every poll through the flood is answered, and never with more chats than the cap.
    int answered = 0, polls = 0;
    size_t most = 0;
    bool realKept = true;
    json last;
    const double end = monotonic() + 60;
    do {
        const HttpResult r = httpGet(live.port, "/api/state");
        ++polls;
        if (r.status == 200) {
            ++answered;
            last = r.json();
            most = std::max(most, last["sessions"].size());
            realKept = realKept && !findSession(last, "real").is_null();
        }
    } while (findSession(last, "flood-29999").is_null() && monotonic() < end);
    EXPECT_EQ(answered, polls);
    EXPECT_LE(most, kMaxChats);
    EXPECT_TRUE(realKept);
    EXPECT_FALSE(findSession(last, "flood-29999").is_null());
}
