// The HTTP rules: loopback only, the Host header against DNS rebinding, X-Tavrin on every API
// request, no CORS ever, capped bodies, and the routes' answers to odd requests.
#include "Payloads.h"
#include "ServiceHarness.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace varnel::test;
using nlohmann::json;

namespace {

class ServiceHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        live = std::make_unique<LiveService>();
        ASSERT_TRUE(live->process.start());
        live->hook(promptPayload("http-1", "hello"));
        live->process.waitFor([](const json &s) { return !findSession(s, "http-1").is_null(); });
    }
    static void TearDownTestSuite()
    {
        live->process.stop();
        live.reset();
    }
    static std::unique_ptr<LiveService> live;
};

std::unique_ptr<LiveService> ServiceHttp::live;

void expectNoCors(const HttpResult &r)
{
    for (const auto &[name, value] : r.headers)
        EXPECT_NE(name.rfind("access-control-", 0), 0u) << name << ": " << value;
}

} // namespace

TEST_F(ServiceHttp, HostHeaderMustNameLoopbackAndOurPort)
{
    const int port = live->port;
    const std::string p = std::to_string(port);
    const struct {
        std::string hostLine; // the whole header line, or empty for none
        int status;
    } cases[] = {
        {"Host: 127.0.0.1:" + p, 200},
        {"Host: localhost:" + p, 200},
        {"Host: LocalHost:" + p, 200},
        {"Host: evil.example:" + p, 403},
        {"Host: 127.0.0.1.evil.example:" + p, 403},
        {"Host: 127.0.0.1:" + std::to_string(port + 1), 403},
        {"Host: 127.0.0.1", 403},
        {"Host: localhost", 403},
        {"Host: [::1]:" + p, 403},
        {"Host: 0.0.0.0:" + p, 403},
        {"", 403},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.hostLine);
        for (const char *path : {"/api/state", "/"}) {
            SCOPED_TRACE(path);
            std::string req = std::string("GET ") + path + " HTTP/1.1\r\n";
            if (!tc.hostLine.empty())
                req += tc.hostLine + "\r\n";
            req += "X-Tavrin: 1\r\nConnection: close\r\n\r\n";
            const HttpResult r = rawRequest(port, req);
            EXPECT_EQ(r.status, tc.status) << r.raw.substr(0, 200);
            expectNoCors(r);
        }
    }
}

TEST_F(ServiceHttp, EveryApiRequestNeedsXTavrin)
{
    const int port = live->port;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const struct {
        const char *method, *path, *tavrinLine;
        int status;
    } cases[] = {
        {"GET", "/api/state", "", 403},
        {"GET", "/api/state", "X-Tavrin: 0\r\n", 403},
        {"GET", "/api/state", "X-Tavrin: yes\r\n", 403},
        {"GET", "/api/state", "x-tavrin: 1\r\n", 200},
        {"GET", "/api/health", "", 403},
        {"POST", "/api/mark", "", 403},
        {"POST", "/api/hide", "", 403},
        {"POST", "/api/limits/refresh", "", 403},
        {"POST", "/api/hook", "", 403},
        {"GET", "/api/nothing-here", "", 403},
        {"GET", "/", "", 200},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(std::string(tc.method) + " " + tc.path + " " + tc.tavrinLine);
        const std::string body = std::string(tc.method) == "POST" ? json{{"id", "http-1"}, {"mode", "done"}}.dump() : "";
        std::string req = std::string(tc.method) + " " + tc.path + " HTTP/1.1\r\n" + host + tc.tavrinLine
                          + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                          + "\r\nConnection: close\r\n\r\n" + body;
        const HttpResult r = rawRequest(port, req);
        EXPECT_EQ(r.status, tc.status) << r.raw.substr(0, 300);
        expectNoCors(r);
    }
    // The refused mark changed nothing.
    EXPECT_TRUE(findSession(live->process.state(), "http-1")["manual"].is_null());
}

TEST_F(ServiceHttp, PreflightsAreRefusedAndNoAnswerGrantsCors)
{
    const int port = live->port;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const char *path : {"/api/mark", "/api/state", "/", "/api/hide"}) {
        SCOPED_TRACE(path);
        const HttpResult r = rawRequest(port, std::string("OPTIONS ") + path + " HTTP/1.1\r\n" + host
                                                  + "Origin: http://evil.example\r\n"
                                                    "Access-Control-Request-Method: POST\r\n"
                                                    "Access-Control-Request-Headers: x-tavrin, content-type\r\n"
                                                    "Connection: close\r\n\r\n");
        EXPECT_EQ(r.status, 403);
        expectNoCors(r);
    }
    // Ordinary answers to a request with an Origin carry no CORS header either.
    const HttpResult r = rawRequest(port, "GET /api/state HTTP/1.1\r\n" + host
                                              + "Origin: http://evil.example\r\nX-Tavrin: 1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    expectNoCors(r);
}

TEST_F(ServiceHttp, BodiesAreCapped)
{
    const int port = live->port;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string big(70 * 1024, ' ');
    // Declared too large: refused before reading.
    HttpResult r = rawRequest(port, "POST /api/mark HTTP/1.1\r\n" + host
                                        + "X-Tavrin: 1\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n"
                                          "Connection: close\r\n\r\n{}");
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(r.json().contains("error"));
    // Sent in full.
    r = httpPost(port, "/api/mark", "{\"id\":\"http-1\",\"mode\":\"done\",\"pad\":\"" + big + "\"}");
    EXPECT_EQ(r.status, 413);
    // Chunked, with no length announced.
    std::string chunked = "POST /api/hide HTTP/1.1\r\n" + host
                          + "X-Tavrin: 1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 10; ++i)
        chunked += "2000\r\n" + std::string(0x2000, ' ') + "\r\n";
    chunked += "0\r\n\r\n";
    r = rawRequest(port, chunked);
    EXPECT_EQ(r.status, 413);
    // A body just under the cap is read and judged on its content.
    r = httpPost(port, "/api/hide", "{\"id\":\"no-such\",\"pad\":\"" + std::string(60 * 1024, ' ') + "\"}");
    EXPECT_EQ(r.status, 404);
    // Oversized headers are refused too.
    r = rawRequest(port, "GET /api/state HTTP/1.1\r\n" + host + "X-Tavrin: 1\r\nX-Pad: " + std::string(40000, 'a')
                             + "\r\nConnection: close\r\n\r\n");
    EXPECT_GE(r.status, 400);
    EXPECT_LT(r.status, 500);
    EXPECT_EQ(live->process.state()["sessions"].is_array(), true);
}

TEST_F(ServiceHttp, RoutesAnswerOddRequestsClearly)
{
    const int port = live->port;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"GET /api/mark HTTP/1.1\r\n" + host + "X-Tavrin: 1\r\nConnection: close\r\n\r\n", 405},
        {"POST /api/state HTTP/1.1\r\n" + host + "X-Tavrin: 1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 405},
        {"DELETE / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 405},
        {"GET /api/../../etc/passwd HTTP/1.1\r\n" + host + "X-Tavrin: 1\r\nConnection: close\r\n\r\n", 404},
        {"GET /index.html HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 404},
        {"GET /api/unknown HTTP/1.1\r\n" + host + "X-Tavrin: 1\r\nConnection: close\r\n\r\n", 404},
        {"POST /api/hook HTTP/1.1\r\n" + host + "X-Tavrin: 1\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", 400},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.request.substr(0, 40));
        const HttpResult r = rawRequest(port, tc.request);
        EXPECT_EQ(r.status, tc.status) << r.raw.substr(0, 200);
    }
    // Garbage on the wire does not bring the service down.
    rawRequest(port, "\x16\x03\x01\x02\x00garbage\r\n\r\n");
    rawRequest(port, "GET\r\n\r\n");
    EXPECT_EQ(httpGet(port, "/api/health").status, 200);
}

TEST_F(ServiceHttp, ServesThePageAtRoot)
{
    const HttpResult r = httpGet(live->port, "/", false);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<html"), std::string::npos);
}

TEST_F(ServiceHttp, EventsCanBePostedByScriptedFeeders)
{
    const int port = live->port;
    HttpResult r = httpPost(port, "/api/hook", promptPayload("posted-1", "From a script").dump());
    EXPECT_EQ(r.status, 202);
    r = httpPost(port, "/api/status", statusPayload("posted-1", "Haiku 4.5", 3).dump());
    EXPECT_EQ(r.status, 202);
    const json st = live->process.waitFor([](const json &s) {
        const json c = findSession(s, "posted-1");
        return !c.is_null() && c["model"] == "Haiku 4.5";
    });
    EXPECT_EQ(findSession(st, "posted-1")["title"], "From a script");
}

TEST_F(ServiceHttp, ListensOnLoopbackOnly)
{
    ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    int tried = 0;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr)
            continue;
        // Every address of the machine but the loopback ones, IPv6 included (the service holds
        // [::1] too, and that must not open the others).
        const int family = a->ifa_addr->sa_family;
        sockaddr_storage addr {};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto in = *reinterpret_cast<sockaddr_in *>(a->ifa_addr);
            if (ntohl(in.sin_addr.s_addr) >> 24 == 127)
                continue;
            in.sin_port = htons(static_cast<uint16_t>(live->port));
            std::memcpy(&addr, &in, sizeof in);
            len = sizeof in;
        } else if (family == AF_INET6) {
            auto in6 = *reinterpret_cast<sockaddr_in6 *>(a->ifa_addr);
            if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr))
                continue;
            in6.sin6_port = htons(static_cast<uint16_t>(live->port));
            std::memcpy(&addr, &in6, sizeof in6);
            len = sizeof in6;
        } else {
            continue;
        }
        const int s = socket(family, SOCK_STREAM, 0);
        EXPECT_NE(connect(s, reinterpret_cast<sockaddr *>(&addr), len), 0)
            << a->ifa_name << (family == AF_INET6 ? " (IPv6)" : "");
        close(s);
        ++tried;
    }
    freeifaddrs(list);
    if (tried == 0)
        GTEST_SKIP() << "this machine has no address besides loopback";
}

// A reader that sends back the tag of the answer it holds hears 304 and nothing else while the
// answer is the same; the tag leaves out only the instant the answer was made, so an event, a
// mark or a limit that resets by itself all bring the whole answer again with a new tag.
TEST(ServiceStateTag, UnchangedAnswersAre304AndEveryChangeGivesANewTag)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    const int port = live.port;
    // First a window that resets an hour from now, so nothing changes by itself while the
    // unchanged answers are checked, however slowly this machine runs.
    const double inAnHour = static_cast<double>(time(nullptr)) + 3600;
    live.statusLine(statusPayload("tag-1", "Opus 4.1", 10, rateLimits(40, inAnHour, 20, inAnHour + 86400)));
    live.process.waitFor([](const json &s) { return !s["limits"]["windows"].empty(); });

    const HttpResult first = httpGet(port, "/api/state");
    ASSERT_EQ(first.status, 200);
    const std::string tag = first.headers.at("etag");
    EXPECT_EQ(tag.rfind("W/\"", 0), 0u) << tag;
    ASSERT_TRUE(first.json()["sessions"].is_array());

    const auto expectUnchanged = [&](const std::string &held) {
        const HttpResult r = stateIfChanged(port, held);
        EXPECT_EQ(r.status, 304) << held;
        EXPECT_EQ(r.body, "") << held;
        EXPECT_EQ(r.headers.count("content-length"), 0u) << held;
        EXPECT_EQ(r.headers.count("etag") ? r.headers.at("etag") : "", tag) << held;
    };
    for (const std::string &held : {tag, tag.substr(2), "\"elsewhere\", " + tag, std::string("*")})
        expectUnchanged(held);
    // Any other validator, or none, gets the whole answer, as every reader did before tags.
    for (const std::string &held : {std::string("\"elsewhere\""), std::string("W/\"\""), std::string("nonsense"),
                                    tag.substr(0, tag.size() - 2) + "\""}) {
        const HttpResult r = stateIfChanged(port, held);
        EXPECT_EQ(r.status, 200) << held;
        EXPECT_TRUE(r.json()["sessions"].is_array()) << held;
    }
    // Another second, nothing new: the same tag.
    usleep(1200 * 1000);
    expectUnchanged(tag);

    // The 5-hour window resets by itself: what was used in it no longer counts, and the tag says so.
    const double resetAt = static_cast<double>(time(nullptr)) + 3;
    live.statusLine(statusPayload("tag-1", "Opus 4.1", 10, rateLimits(40, resetAt, 20, resetAt + 86400)));
    live.process.waitFor([&](const json &s) {
        const json &five = s["limits"]["windows"][0];
        return five["resetsAt"].is_number() && std::abs(five["resetsAt"].get<double>() - resetAt) < 1;
    });
    // The tag of the answer that still counts the window's use, if it can be read before the reset
    // comes (on a very busy machine the reset may come first).
    std::string beforeReset = tag;
    const double guard = static_cast<double>(time(nullptr)) + 30;
    HttpResult reset;
    std::string seen;
    while (static_cast<double>(time(nullptr)) < guard) {
        reset = stateIfChanged(port, beforeReset);
        if (reset.status == 200) {
            seen = reset.body;
            if (reset.json()["limits"]["windows"][0]["pct"] == 0)
                break;
            beforeReset = reset.headers.at("etag");
        }
        usleep(200 * 1000);
    }
    ASSERT_EQ(reset.status, 200) << "waited 30 s for the window to reset; last answer: " << seen;
    ASSERT_EQ(reset.json()["limits"]["windows"][0]["pct"], 0) << "last answer: " << seen;
    EXPECT_GE(static_cast<double>(time(nullptr)), resetAt);
    const std::string afterReset = reset.headers.at("etag");
    EXPECT_NE(afterReset, beforeReset);

    // An event, then a mark: each gives a new tag, and the former one the whole answer.
    std::string held = afterReset;
    const auto expectNewAnswer = [&](const char *what) {
        const HttpResult r = stateIfChanged(port, held);
        ASSERT_EQ(r.status, 200) << what;
        EXPECT_NE(r.headers.at("etag"), held) << what;
        EXPECT_EQ(stateIfChanged(port, r.headers.at("etag")).status, 304) << what;
        held = r.headers.at("etag");
    };
    live.hook(promptPayload("tag-1", "Un'altra richiesta"));
    live.process.waitFor([](const json &s) { return findSession(s, "tag-1")["title"] == "Un'altra richiesta"; });
    expectNewAnswer("event");
    ASSERT_EQ(httpPost(port, "/api/mark", json{{"id", "tag-1"}, {"mode", "done"}}.dump()).status, 200);
    expectNewAnswer("mark");
}
