// The service on both loopback addresses: a browser asked for "localhost" tries [::1] first, so
// the service holds [::1] on its port as well, with the same checks; when another account got
// there first, the name localhost is refused (it may lead to the stranger) and 127.0.0.1 works.
#include "OtherAccount.h"
#include "Payloads.h"
#include "ServiceHarness.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace varnel::test;
using nlohmann::json;

namespace {

// Whether this machine has an IPv6 loopback at all (where it has none, nothing changes).
bool machineHasV6Loopback()
{
    const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    // The port stays zero, so the kernel picks a free one and the bind cannot fail because some
    // port is taken. Failure then speaks of the address ::1 itself.
    sockaddr_in6 addr {};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_loopback;
    const bool ok = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(s);
    return ok;
}

// Writes the bytes by hand so that a test can put whatever it likes in Host, whichever address it
// connects to. Each line in extra must bring its own line ending, because the last one added here
// is the blank line that closes the headers. Passing "" leaves X-Tavrin out.
std::string request(const std::string &method, const std::string &path, const std::string &host,
                    const std::string &extra = "X-Tavrin: 1\r\n")
{
    return method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra + "\r\n";
}

// These headers take the place of the default extra, so the handshake goes out without X-Tavrin
// and is judged by Host and Origin. request() has already written "Connection: close", so the
// header appears twice and the service has to find Upgrade among both.
std::string socketHandshake(const std::string &host, const std::string &origin)
{
    return request("GET", "/live", host,
                   "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " + origin + "\r\n");
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(ServiceLoopback, AStrangerOnTheV6LoopbackCostsTheNameLocalhostUntilItLeaves)
{
    if (const std::string why = otherAccountUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    if (!machineHasV6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    // The port is known before the service starts, which is what lets the stranger take [::1] on
    // it first.
    LiveService live;
    const int port = live.port;
    const std::string p = std::to_string(port);
    // Held by pointer so that reset() can close the listener halfway through the test. It has to
    // be listening before start(), or the service would get [::1] itself.
    auto stranger = std::make_unique<OtherAccountListener>(port, "", true);
    ASSERT_EQ(stranger->error(), 0) << "the other account could not listen on [::1]:" << p;
    ASSERT_TRUE(live.process.start()) << live.process.stderrText();
    live.hook(promptPayload("mine-1", "My private chat title"));
    // The title must have reached the service's state before the requests go out, otherwise its
    // absence from a refusal would prove nothing.
    live.process.waitFor([](const json &s) { return findSession(s, "mine-1").is_object(); });

    const struct {
        const char *what;
        std::string bytes;
        int status;
    } cases[] = {
        {"the loopback address", request("GET", "/api/state", "127.0.0.1:" + p), 200},
        {"localhost", request("GET", "/api/state", "localhost:" + p), 403},
        {"localhost in capitals", request("GET", "/", "LocalHost:" + p, ""), 403},
        {"the page's socket by the loopback address",
         socketHandshake("127.0.0.1:" + p, "http://127.0.0.1:" + p), 101},
        {"the page's socket by localhost", socketHandshake("localhost:" + p, "http://localhost:" + p), 403},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        const HttpResult r = rawRequest(port, tc.bytes);
        EXPECT_EQ(r.status, tc.status) << r.raw.substr(0, 300);
        if (tc.status == 403) {
            EXPECT_EQ(r.body.find("My private chat title"), std::string::npos);
        }
    }
    const std::string err = live.process.stderrText();
    // Exactly one mention: the service must say that it lacks [::1], but not again for each
    // request it refuses.
    EXPECT_EQ(count(err, "[::1]"), 1u) << err;

    // Once the stranger is gone the service takes [::1] itself, and localhost is answered again
    // there and on 127.0.0.1.
    stranger.reset();
    // The service takes the address back in its own time, so both addresses are asked again until
    // a single round gets 200 from each, for at most about a minute. The checks after the loop
    // then report whichever one was missing.
    const double end = monotonic() + 60;
    HttpResult v6, v4;
    do {
        sleepSeconds(0.1);
        v6 = rawRequest(port, request("GET", "/api/health", "localhost:" + p), Loopback::V6);
        v4 = rawRequest(port, request("GET", "/api/health", "localhost:" + p));
    } while ((v6.status != 200 || v4.status != 200) && monotonic() < end);
    EXPECT_EQ(v6.status, 200) << "waited for [::1] to be served with Host localhost; got: " << v6.raw.substr(0, 200);
    EXPECT_EQ(v4.status, 200) << "waited for 127.0.0.1 to take Host localhost; got: " << v4.raw.substr(0, 200);
    // And the stranger cannot come back.
    EXPECT_EQ(OtherAccountListener(port, "", true).error(), EADDRINUSE);
}

TEST(ServiceLoopback, TheV6LoopbackIsServedWithTheSameChecks)
{
    if (!machineHasV6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    LiveService live;
    const int port = live.port;
    const std::string p = std::to_string(port);
    ASSERT_TRUE(live.process.start()) << live.process.stderrText();
    live.hook(promptPayload("mine-1", "My private chat title"));
    live.process.waitFor([](const json &s) { return findSession(s, "mine-1").is_object(); });

    // The same connection to [::1] each time, with one thing changed per case. "localhost:1"
    // reaches the right port but names another, so the port in Host is compared as well. The page
    // loads without X-Tavrin while /api/state does not. In the last case both names lead to this
    // service, yet an Origin that differs from Host is refused.
    const struct {
        const char *what;
        std::string bytes;
        int status;
    } cases[] = {
        {"localhost", request("GET", "/api/state", "localhost:" + p), 200},
        {"the IPv4 loopback address", request("GET", "/api/state", "127.0.0.1:" + p), 200},
        {"the page", request("GET", "/", "localhost:" + p, ""), 200},
        {"a name of another site", request("GET", "/api/state", "evil.example:" + p), 403},
        {"another port", request("GET", "/api/state", "localhost:1"), 403},
        {"no X-Tavrin", request("GET", "/api/state", "localhost:" + p, ""), 403},
        {"a preflight", request("OPTIONS", "/api/state", "localhost:" + p), 403},
        {"the page's socket", socketHandshake("localhost:" + p, "http://localhost:" + p), 101},
        {"the page's socket from another origin", socketHandshake("localhost:" + p, "http://127.0.0.1:" + p), 403},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        const HttpResult r = rawRequest(port, tc.bytes, Loopback::V6);
        EXPECT_EQ(r.status, tc.status) << r.raw.substr(0, 300);
        // The accepted handshake (101) is checked here as well as the refusals.
        if (tc.status != 200) {
            EXPECT_EQ(r.body.find("My private chat title"), std::string::npos);
        }
    }
    // The counterpart of the single mention in the test above: when the service holds [::1] there
    // is nothing to report.
    EXPECT_EQ(live.process.stderrText().find("[::1]"), std::string::npos) << live.process.stderrText();

    // Another account is refused there too, and cannot take the address from the service.
    if (otherAccountUnavailable().empty()) {
        // Host and X-Tavrin are the ones that got 200 in the first case above, so only the account
        // differs. The result travels back as text, hence the JSON.
        const std::string answer = runAsOtherAccount([port, p] {
            const HttpResult r = rawRequest(port, request("GET", "/api/state", "localhost:" + p), Loopback::V6);
            return json{{"status", r.status}, {"leaks", r.body.find("My private chat title") != std::string::npos}}.dump();
        });
        // Parsing without exceptions turns unreadable output into a value that is no object, so
        // the next check fails and prints the raw text.
        const json out = json::parse(answer, nullptr, false);
        ASSERT_TRUE(out.is_object()) << answer;
        EXPECT_EQ(out["status"], 403);
        EXPECT_EQ(out["leaks"], false);
        EXPECT_EQ(OtherAccountListener(port, "", true).error(), EADDRINUSE);
    }
}
