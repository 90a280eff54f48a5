// Who may talk to the service and how much it takes to silence it: other local accounts are
// refused, idle and slow clients cannot starve the dashboard's polls, and requests whose framing
// two readers could see differently are refused with their connection.
#include "OtherAccount.h"
#include "Payloads.h"
#include "PeerCredentials.h"
#include "ServiceHarness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace varnel::test;
using nlohmann::json;

namespace {

// Shares one running service among the tests of this suite. They all see the chat mine-1, and
// several check that it is still visible or add events to it, so a test that hid it would break
// the others.
class ServiceAccess : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        live = std::make_unique<LiveService>();
        ASSERT_TRUE(live->process.start());
        live->hook(promptPayload("mine-1", "My private chat title"));
        // Waits until the state shows the chat, so no test starts before it is there to be read,
        // leaked or hidden.
        live->process.waitFor([](const json &s) { return !findSession(s, "mine-1").is_null(); });
    }
    static void TearDownTestSuite()
    {
        live->process.stop();
        live.reset();
    }
    static std::unique_ptr<LiveService> live;
};

std::unique_ptr<LiveService> ServiceAccess::live;

std::string host(int port)
{
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// A state poll as the application sends it, given up after the application's own 4 s time-out.
int pollLikeTheApp(int port)
{
    const int s = connectLoopback(port);
    if (s < 0)
        return 0;
    // Connection: close makes the service end the connection after its answer, which is how the
    // read loop below knows the answer is complete.
    const std::string req = "GET /api/state HTTP/1.1\r\n" + host(port) + "X-Tavrin: 1\r\nConnection: close\r\n\r\n";
    (void)!::send(s, req.data(), req.size(), MSG_NOSIGNAL);
    std::string got;
    // The deadline covers the whole answer, not each read, so one that trickles in slowly still
    // counts as too late.
    const double end = monotonic() + 4;
    char buf[65536];
    while (monotonic() < end) {
        // Waits in slices of 100 ms so that the deadline is looked at again even when no data
        // comes.
        pollfd p {s, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(s);
    const bool whole = got.find("\r\n\r\n") != std::string::npos && got.find("\"sessions\"") != std::string::npos;
    // The status code starts after the nine characters of "HTTP/1.1 ". An answer without its
    // header end or without the sessions key gives 0, so a cut-off 200 does not pass for a
    // success.
    return whole && got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

std::string header(const HttpResult &r, const std::string &name)
{
    const auto it = r.headers.find(name);
    // A missing header reads as empty, so a comparison with the expected value fails instead of
    // throwing.
    return it == r.headers.end() ? std::string() : it->second;
}

int statusOf(const std::string &raw)
{
    // "HTTP/1.1 200" is 12 characters long, so requiring more than 12 means the three digits are
    // there and something follows them.
    return raw.rfind("HTTP/1.", 0) == 0 && raw.size() > 12 ? std::atoi(raw.c_str() + 9) : 0;
}

} // namespace

TEST_F(ServiceAccess, OtherAccountsAreRefused)
{
    if (const std::string why = otherAccountUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    const int port = live->port;
    // The work runs in a forked child, where gtest expectations would be lost to this process. It
    // therefore only collects statuses into JSON, and the parent does the checking.
    const std::string answers = runAsOtherAccount([port] {
        json out;
        const HttpResult state = httpGet(port, "/api/state");
        out["state"] = state.status;
        out["leaks"] = state.body.find("My private chat title") != std::string::npos;
        out["page"] = httpGet(port, "/", false).status;
        out["hook"] = httpPost(port, "/api/hook", promptPayload("planted-1", "Planted").dump()).status;
        out["hide"] = httpPost(port, "/api/hide", json{{"id", "mine-1"}}.dump()).status;
        return out.dump();
    });
    // Parsing without exceptions turns a plain message such as "cannot become nobody", or an empty
    // answer, into a discarded value. The next assertion then fails and prints the text.
    const json out = json::parse(answers, nullptr, false);
    ASSERT_TRUE(out.is_object()) << answers;
    EXPECT_EQ(out["state"], 403);
    EXPECT_EQ(out["leaks"], false);
    EXPECT_EQ(out["page"], 403);
    EXPECT_EQ(out["hook"], 403);
    EXPECT_EQ(out["hide"], 403);

    // This user's own programs go on as before, and nothing the other account sent took effect.
    live->hook(promptPayload("mine-2", "After the visit"));
    // This event is sent after the planted one. Once it shows, the planted chat has had its chance
    // to appear, which makes its absence below meaningful.
    const json st = live->process.waitFor([](const json &s) { return !findSession(s, "mine-2").is_null(); });
    EXPECT_TRUE(findSession(st, "planted-1").is_null());
    EXPECT_EQ(findSession(st, "mine-1")["vis"], "visible");
}

TEST(PeerCredentials, TheConnectingSocketsOwnerIsFoundInEitherTable)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    const auto acceptOne = [listener] { return accept(listener, nullptr, nullptr); };
    {
        // One thread can play both ends because the kernel completes the connection into the
        // listen backlog before accept is called.
        const int client = connectLoopback(port);
        const int server = acceptOne();
        EXPECT_EQ(varnel::service::peerUidByNetlink(server), geteuid());
        EXPECT_EQ(varnel::service::peerUidByProc(server), geteuid());
        ::close(server);
        ::close(client);
    }
    if (otherAccountUnavailable().empty()) {
        // The other account's connection stays open while this side asks who owns it.
        OtherAccountConnections other(port, 1);
        // Has to hold before accepting: with no connection queued, accept would block forever.
        ASSERT_EQ(other.held(), 1);
        const int server = acceptOne();
        EXPECT_EQ(varnel::service::peerUidByNetlink(server), otherUid());
        EXPECT_EQ(varnel::service::peerUidByProc(server), otherUid());
        EXPECT_EQ(varnel::service::peerUid(server), otherUid());
        ::close(server);
    }
    ::close(listener);
}

TEST_F(ServiceAccess, PollsAreAnsweredWhileIdleAndSlowClientsHoldConnections)
{
    const int port = live->port;
    // A chat whose limits are old while it is active: each refresh then waits for a status line.
    live->statusLine(statusPayload("mine-1", "Opus 4.1", 10));
    rlimit lim {};
    getrlimit(RLIMIT_NOFILE, &lim);
    // This process alone is about to hold 418 sockets (300 + 50 + 20 + 48), so the soft descriptor
    // limit is raised to the hard one.
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    std::vector<int> held;
    // A failed assertion in here leaves only the lambda: that batch stops short while the test
    // goes on.
    const auto hold = [&](int count, const std::string &opening) {
        for (int i = 0; i < count; ++i) {
            const int s = connectLoopback(port);
            ASSERT_GE(s, 0);
            if (!opening.empty())
                (void)!::send(s, opening.data(), opening.size(), MSG_NOSIGNAL);
            held.push_back(s);
        }
    };
    hold(300, "");                                                             // idle
    hold(50, "GET /api/state HTTP/1.1\r\n" + host(port) + "X-Ta");              // slow headers
    // The body promises 100 bytes and sends 6, so the service is left waiting for 94 that never
    // come.
    hold(20, "POST /api/mark HTTP/1.1\r\n" + host(port)
                 + "X-Tavrin: 1\r\nContent-Length: 100\r\n\r\n{\"id\":");      // slow body
    hold(48, "POST /api/limits/refresh HTTP/1.1\r\n" + host(port)
                 + "X-Tavrin: 1\r\nContent-Length: 2\r\n\r\n{}");              // refreshes that wait
    std::unique_ptr<OtherAccountConnections> other;
    if (otherAccountUnavailable().empty()) {
        // Adds 300 connections from the other account, kept by its child process until this
        // pointer goes out of scope at the end of the test.
        other = std::make_unique<OtherAccountConnections>(port, 300);
        EXPECT_EQ(other->held(), 300);
    }

    int answered = 0;
    // The polls run one after another while all the connections above stay open, and each has to
    // return a whole 200 answer within its own time-out.
    for (int i = 0; i < 10; ++i)
        answered += pollLikeTheApp(port) == 200;
    EXPECT_EQ(answered, 10);
    for (int s : held)
        ::close(s);
}

TEST_F(ServiceAccess, FramingThatTwoReadersCouldSeeDifferentlyIsRefused)
{
    const int port = live->port;
    const std::string h = host(port);
    const std::string hide = json{{"id", "mine-1"}}.dump();
    // A complete request that would hide mine-1 if the service ever ran it. Each case places it
    // where a reader that misjudges the end of the first request would take it for the next one.
    const std::string smuggled = "POST /api/hide HTTP/1.1\r\n" + h + "X-Tavrin: 1\r\nContent-Length: "
                                 + std::to_string(hide.size()) + "\r\n\r\n" + hide;
    // Wraps data as a single chunk plus the closing empty one. The 15 bytes of the hide body
    // become "f", a line break, the body, a line break, then "0" and a blank line. A reader
    // trusting the Content-Length of 4 in the mixed case would stop after "f", the line break and
    // "{".
    const auto chunk = [](const std::string &data) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", data.size());
        return std::string(size) + "\r\n" + data + "\r\n0\r\n\r\n";
    };
    const struct {
        const char *what;
        std::string request;
        int status;
    } cases[] = {
        // Refused before its body is read: the body must not run as a request of its own.
        {"refused, chunked body carrying a request",
         "POST /api/mark HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n" + chunk(smuggled), 403},
        {"refused, counted body carrying a request",
         "POST /api/mark HTTP/1.1\r\n" + h + "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled, 403},
        {"refused, the next request pipelined",
         "GET /api/state HTTP/1.1\r\n" + h + "\r\n" + smuggled, 403},
        {"two lengths", "POST /api/hide HTTP/1.1\r\n" + h + "X-Tavrin: 1\r\nContent-Length: 0\r\nContent-Length: "
                            + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled, 400},
        {"length and chunks", "POST /api/hide HTTP/1.1\r\n" + h + "X-Tavrin: 1\r\nContent-Length: 4\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n" + chunk(hide) + smuggled, 400},
        {"two hosts", "GET /api/state HTTP/1.1\r\n" + h + "Host: evil.example\r\nX-Tavrin: 1\r\n\r\n" + smuggled, 400},
        {"a folded header", "GET /api/state HTTP/1.1\r\n" + h + "X-Tavrin: 1\r\n  continued\r\n\r\n" + smuggled, 400},
        {"an unknown encoding", "POST /api/hide HTTP/1.1\r\n" + h + "X-Tavrin: 1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                                    + chunk(hide) + smuggled, 501},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        const HttpResult r = rawRequest(port, tc.request);
        EXPECT_EQ(r.status, tc.status) << r.raw.substr(0, 300);
        EXPECT_EQ(header(r, "connection"), "close");
        // One answer, and the connection ended after it.
        EXPECT_EQ(r.raw.find("HTTP/1.1 ", 1), std::string::npos) << r.raw;
    }
    // Still visible means that none of the embedded hide requests ran, which the status codes
    // alone would not show.
    EXPECT_EQ(findSession(live->process.state(), "mine-1")["vis"], "visible");

    // An accepted request is followed by the next one on the same connection, as keep-alive asks.
    const HttpResult two = rawRequest(port, "GET /api/health HTTP/1.1\r\n" + h + "X-Tavrin: 1\r\n\r\n"
                                                "GET /api/health HTTP/1.1\r\n" + h + "X-Tavrin: 1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(two.raw), 200);
    // The search starts at 1 to skip the status line at the very beginning, so a match is the
    // second answer. The cases above use the same offset to prove there is none.
    EXPECT_NE(two.raw.find("HTTP/1.1 200", 1), std::string::npos) << two.raw;
}

TEST_F(ServiceAccess, NoAnswerMayBeFramedByAnotherSite)
{
    // Covers both the page and a JSON answer, since the headers have to be on each.
    for (const char *path : {"/", "/api/state"}) {
        SCOPED_TRACE(path);
        const HttpResult r = httpGet(live->port, path);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(header(r, "x-frame-options"), "DENY");
        EXPECT_EQ(header(r, "content-security-policy"), "frame-ancestors 'none'");
    }
}
