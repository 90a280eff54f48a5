// The link that names a chat's client process, for a chat whose terminal tells nothing better: the
// rules in process, and the whole path (hook command, spool, service) through the real binaries.
#include "Payloads.h"
#include "ServiceHarness.h"
#include "store/ChatLink.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel::service;
using namespace varnel::test;
using nlohmann::json;

TEST(ProcessLink, NamesOnlyAKnownClientOfThisPidNamespace)
{
    struct Case {
        const char *name;
        ClientProcess client;
        uint64_t ownNamespace;
        std::string link;
    } const cases[] = {
        {"known", {4242, 987654321, 7}, 7, "varnel-focus://process?pid=4242&start=987654321"},
        {"start beyond 32 bits", {1, 18446744073709551615ull, 7}, 7, "varnel-focus://process?pid=1&start=18446744073709551615"},
        {"unknown pid", {0, 5, 7}, 7, ""},
        {"unknown start", {4242, 0, 7}, 7, ""},
        {"negative pid", {-3, 5, 7}, 7, ""},
        {"another namespace", {4242, 5, 8}, 7, ""},
        {"own namespace unreadable", {4242, 5, 0}, 0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(processLink(c.client, c.ownNamespace), c.link) << c.name;
}

TEST(ProcessLink, ATerminalsOwnLinkWinsOverTheProcess)
{
    Hints h;
    h.known = true;
    h.client = {4242, 5, ownPidNamespace()};
    ASSERT_NE(h.client.pidNs, 0u);
    const std::vector<std::string> roots = {"/tmp"};
    EXPECT_EQ(chatLinkFor(h, "/x", roots), "varnel-focus://process?pid=4242&start=5");
    h.tmux = "/tmp/tmux-1000/default,1,0";
    h.tmuxPane = "%3";
    EXPECT_EQ(chatLinkFor(h, "/x", roots), "varnel-focus://tmux?socket=%2Ftmp%2Ftmux-1000%2Fdefault&pane=%253");
    h.tmux.clear();
    h.windowId = "2";
    EXPECT_EQ(chatLinkFor(h, "/x", roots), "varnel-focus://x11?window=2&pid=4242&start=5");
    h.client = {};
    EXPECT_EQ(chatLinkFor(h, "/x", roots), "varnel-focus://x11?window=2");
    h = Hints{};
    h.known = true;
    EXPECT_EQ(chatLinkFor(h, "/x", roots), "") << "no client, no terminal: no link";
}

TEST(ProcessLink, AHookRunDirectlyUnderItsClientGivesTheClientsLink)
{
    // The hook command runs with this test as its parent, as under Claude Code: the link names
    // this very process, with its start time.
    LiveService s;
    ASSERT_TRUE(s.process.start());
    ProcStat self;
    ASSERT_TRUE(readProcStat(::getpid(), self));
    const std::vector<std::string> env = {"TMUX=", "TMUX_PANE=", "KITTY_WINDOW_ID=", "KITTY_LISTEN_ON=",
                                          "WEZTERM_PANE=", "WEZTERM_UNIX_SOCKET=", "WINDOWID=", "TERM_PROGRAM=foot"};
    const RunResult r = runBinary({"hook"}, hookPayload("direct", "SessionStart", {{"source", "startup"}}, "/x").dump(),
                                  s.home.path(), s.port, env);
    ASSERT_EQ(r.exitCode, 0);
    const json st = s.process.waitFor([](const json &state) { return !findSession(state, "direct").is_null(); });
    EXPECT_EQ(findSession(st, "direct")["link"], "varnel-focus://process?pid=" + std::to_string(::getpid())
                                                    + "&start=" + std::to_string(self.start));
}
