// Clients that ask and never read: a page's socket or a kept-alive connection sends poll after
// poll without taking the answers. The service holds one answer per connection at a time, so its
// memory stays where it was, and the connection goes once its answer is left unread.
#include "Clock.h"
#include "Paths.h"
#include "Payloads.h"
#include "ServiceHarness.h"
#include "store/Event.h"
#include "store/Spool.h"

#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace varnel::test;
using namespace varnel::service;
using nlohmann::json;

namespace {

// The resident size of a process in KB, or -1 once it is gone.
long residentKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// An empty text message, masked as a client must: a page that holds no tag yet, so every answer
// carries the whole state.
std::string emptyPoll()
{
    return std::string{static_cast<char>(0x81), static_cast<char>(0x80), 0x11, 0x22, 0x33, 0x44};
}

} // namespace

TEST(ServiceUnreadAnswers, AClientThatNeverReadsCostsOneAnswerAndLosesItsConnection)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    // As many chats as the service keeps, so that each answer is large (about a megabyte).
    const Paths paths = pathsForHome(live.home.path());
    std::string block;
    const double now = wallSeconds();
    for (int i = 0; i < 2000; ++i) {
        if (!block.empty())
            block += '\n';
        const std::string id = "chat-" + std::to_string(i) + "-" + std::string(60, 'x');
        block += makeSpoolLine(EventKind::Hook,
                               hookPayload(id, "UserPromptSubmit", {{"prompt", std::string(300, 'p')}},
                                           "/home/ada/src/" + std::string(200, 'd') + std::to_string(i))
                                   .dump(),
                               Hints{}, now + i * 0.001);
    }
    ASSERT_EQ(appendToSpool(paths, block, false, monotonic() + 5), AppendResult::Written);
    const json st = live.process.waitFor([](const json &s) { return s["sessions"].size() == 2000; }, 60);
    ASSERT_EQ(st["sessions"].size(), 2000u);
    const size_t answerBytes = httpGet(live.port, "/api/state").body.size();
    ASSERT_GT(answerBytes, 500u * 1024);

    const std::string p = std::to_string(live.port);
    const struct {
        const char *what;
        std::string opening, poll;
    } cases[] = {
        {"the page's socket",
         "GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://127.0.0.1:" + p + "\r\n\r\n",
         emptyPoll()},
        {"requests on a kept-alive connection", "",
         "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nX-Tavrin: 1\r\n\r\n"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        const long before = residentKb(live.process.pid());
        ASSERT_GT(before, 0);
        // Generous: a few answers in flight, far from what a hundred answers would take.
        const long boundKb = before + 128 * 1024;
        const int fd = connectLoopback(live.port);
        ASSERT_GE(fd, 0);
        // A poll every tick, each arriving on its own as a page's timer would send it, for as long
        // as the connection takes them; the answers are never read.
        std::string pending = tc.opening;
        long most = before;
        int polls = 0;
        bool closed = false;
        const double end = monotonic() + 90;
        while (!closed && monotonic() < end) {
            if (pending.size() < tc.poll.size()) {
                pending += tc.poll;
                ++polls;
            }
            const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                pending.erase(0, static_cast<size_t>(n));
            const long rss = residentKb(live.process.pid());
            ASSERT_GT(rss, 0) << "the service is gone";
            most = std::max(most, rss);
            if (most > boundKb)
                break;
            pollfd pf {fd, POLLRDHUP, 0};
            closed = ::poll(&pf, 1, 10) > 0 && (pf.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        }
        ::close(fd);
        EXPECT_LE(most, boundKb) << "resident KB went from " << before << " to " << most << " after " << polls
                                 << " polls, with answers of " << answerBytes << " bytes";
        if (most <= boundKb) {
            EXPECT_TRUE(closed) << "waited 90 s for the service to close a connection whose answers were left unread; "
                                << polls << " polls sent";
        }
        EXPECT_EQ(httpGet(live.port, "/api/health").status, 200);
    }
}
