// Faults the fuzzers found, kept as ordinary tests so they run in every build, not only under the
// sanitizers that first noticed them.
#include "store/ChatStore.h"
#include "store/Event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using namespace varnel::service;

namespace {

struct InstantCase {
    const char *t;
    int64_t shown;
};

class FarInstants : public ::testing::TestWithParam<InstantCase> {};

// A spool line is a file any process of the user can write to. An instant far outside int64's
// range once reached a float-to-integer conversion with undefined result (on x86: a large
// negative number, so a chat from the far future showed as the oldest).
TEST_P(FarInstants, AreShownAtABoundNotWrappedAround)
{
    const InstantCase c = GetParam();
    ChatStore store;
    const std::string hook = std::string(R"({"v":1,"k":"hook","t":)") + c.t
        + R"(,"p":{"session_id":"s1","hook_event_name":"UserPromptSubmit","prompt":"Ciao"}})";
    const std::string status = std::string(R"({"v":1,"k":"status","t":)") + c.t
        + R"(,"p":{"session_id":"s1","rate_limits":{"five_hour":{"pct":12,"resets_at":1}}}})";
    for (const auto &line : {hook, status}) {
        const auto event = parseSpoolLine(line);
        ASSERT_TRUE(event) << line;
        store.apply(*event);
    }
    const auto state = store.state(1.7e9);
    ASSERT_EQ(state["sessions"].size(), 1u);
    const auto &chat = state["sessions"][0];
    EXPECT_EQ(chat["updatedAt"].get<int64_t>(), c.shown);
    EXPECT_EQ(chat["startedAt"].get<int64_t>(), c.shown);
    const auto dump = state.dump();
    EXPECT_EQ(dump.find("-9223372036854775808"), std::string::npos) << dump;
}

INSTANTIATE_TEST_SUITE_P(Spool, FarInstants,
    ::testing::Values(InstantCase{"1e80", 9000000000000000}, InstantCase{"-1e80", -9000000000000000},
                      InstantCase{"1.7976931348623157e308", 9000000000000000},
                      InstantCase{"9223372036854775807", 9000000000000000},
                      InstantCase{"1781290000.9", 1781290000}));

} // namespace
