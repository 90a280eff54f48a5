// The page's socket (/live): a WebSocket that only the page the service serves may open, over
// which the page polls the state with the tag it holds.
#include "http/WebSocket.h"
#include "store/Event.h"
#include "store/Spool.h"
#include "Clock.h"
#include "Paths.h"
#include "Payloads.h"
#include "ServiceHarness.h"

#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace varnel::test;
using nlohmann::json;
using varnel::service::wallSeconds;

namespace {

// A WebSocket client written apart from the service's own code: masked frames out, frames in.
class SocketClient {
public:
    explicit SocketClient(int port) : port_(port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~SocketClient() { close(fd_); }

    // Sends the handshake with `origin` (none when empty); returns the answer's status line.
    std::string handshake(const std::string &origin, const std::string &path = "/live")
    {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_)
                          + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        if (!origin.empty())
            req += "Origin: " + origin + "\r\n";
        sendAll(req + "\r\n");
        while (in_.find("\r\n\r\n") == std::string::npos && readMore()) {
        }
        const size_t end = in_.find("\r\n\r\n");
        head_ = in_.substr(0, end == std::string::npos ? in_.size() : end);
        in_.erase(0, end == std::string::npos ? in_.size() : end + 4);
        return head_.substr(0, head_.find("\r\n"));
    }
    const std::string &head() const { return head_; }

    // A final, masked frame with a short payload.
    void sendFrame(uint8_t opcode, const std::string &payload)
    {
        std::string f(1, static_cast<char>(0x80 | opcode));
        f += static_cast<char>(0x80 | payload.size());
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        f.append(mask, 4);
        for (size_t i = 0; i < payload.size(); ++i)
            f += static_cast<char>(payload[i] ^ mask[i % 4]);
        sendAll(f);
    }
    void sendText(const std::string &text) { sendFrame(0x1, text); }
    void sendRaw(const std::string &bytes) { sendAll(bytes); }

    // The next frame: {opcode, payload}; opcode -1 when the connection ended first (or nothing
    // came within `waitSeconds`).
    std::pair<int, std::string> readFrame(double waitSeconds = 10)
    {
        for (;;) {
            if (in_.size() >= 2) {
                uint64_t n = static_cast<uint8_t>(in_[1]) & 0x7F;
                size_t at = 2;
                if (n >= 126) {
                    const size_t bytes = n == 126 ? 2 : 8;
                    if (in_.size() >= at + bytes) {
                        n = 0;
                        for (size_t i = 0; i < bytes; ++i)
                            n = (n << 8) | static_cast<uint8_t>(in_[at + i]);
                    }
                    at += bytes;
                }
                if (in_.size() >= at + n) {
                    const int opcode = static_cast<uint8_t>(in_[0]) & 0x0F;
                    std::string payload = in_.substr(at, n);
                    in_.erase(0, at + n);
                    return {opcode, payload};
                }
            }
            if (!readMore(waitSeconds))
                return {-1, ""};
        }
    }
    // A poll's answer. A change notice the service sent meanwhile (a change may come at any
    // time) is counted and passed over.
    json poll(const std::string &held)
    {
        sendText(held);
        for (;;) {
            const auto [opcode, payload] = readFrame();
            EXPECT_EQ(opcode, 1);
            if (opcode != 1 || payload != kNotice)
                return json::parse(payload, nullptr, false);
            ++notices;
        }
    }
    static constexpr const char *kNotice = R"({"notice":"change"})";
    int notices = 0;
    bool connected() const { return connected_; }

private:
    void sendAll(const std::string &bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    bool readMore(double waitSeconds = 10)
    {
        pollfd p {fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(waitSeconds * 1000)) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        in_.append(buf, static_cast<size_t>(n));
        return true;
    }

    int port_;
    int fd_ = -1;
    bool connected_ = false;
    std::string in_, head_;
};

} // namespace

TEST(ServiceSocket, OnlyThePagesOwnOriginOpensIt)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    const std::string own = "http://127.0.0.1:" + std::to_string(live.port);
    const struct {
        std::string origin, path, status;
    } cases[] = {
        {own, "/live", "HTTP/1.1 101 Switching Protocols"},
        {"", "/live", "HTTP/1.1 403 Forbidden"},                       // not from a page at all
        {"http://evil.example", "/live", "HTTP/1.1 403 Forbidden"},    // another site's page
        {"http://127.0.0.1:1", "/live", "HTTP/1.1 403 Forbidden"},     // another port is another origin
        {"null", "/live", "HTTP/1.1 403 Forbidden"},                    // a sandboxed frame or a file
        {own, "/api/state", "HTTP/1.1 403 Forbidden"},                 // the API's own rule holds
        {own, "/elsewhere", "HTTP/1.1 404 Not Found"},
    };
    for (const auto &c : cases) {
        SocketClient s(live.port);
        ASSERT_TRUE(s.connected());
        EXPECT_EQ(s.handshake(c.origin, c.path), c.status) << c.origin << " " << c.path;
        if (c.status.find("101") != std::string::npos) {
            // The key of RFC 6455's own example, and its accept value.
            EXPECT_NE(s.head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos) << s.head();
        }
    }
    EXPECT_EQ(varnel::service::webSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(ServiceSocket, PollsAnswerWithTheTagAndTheStateOnlyWhenItChanged)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    live.hook(promptPayload("sock-1", "Prima richiesta"));
    live.process.waitFor([](const json &s) { return findSession(s, "sock-1").is_object(); });

    SocketClient s(live.port);
    ASSERT_EQ(s.handshake("http://127.0.0.1:" + std::to_string(live.port)), "HTTP/1.1 101 Switching Protocols");
    const json first = s.poll("");
    ASSERT_TRUE(first.contains("state")) << first.dump();
    const std::string tag = first.value("tag", "");
    // The same tag as a request gets, and the same answer.
    const HttpResult viaHttp = httpGet(live.port, "/api/state");
    EXPECT_EQ(viaHttp.headers.at("etag"), tag);
    EXPECT_EQ(first["state"]["sessions"], viaHttp.json()["sessions"]);

    // Polls with the tag held: the tag alone, again and again on the same socket.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.poll(tag), json({{"tag", tag}}));
    // A ping is answered in between.
    s.sendFrame(0x9, "hi");
    EXPECT_EQ(s.readFrame(), (std::pair<int, std::string>{0xA, "hi"}));

    live.hook(hookPayload("sock-1", "Stop"));
    live.process.waitFor([](const json &st) { return findSession(st, "sock-1")["state"] == "done"; });
    const json changed = s.poll(tag);
    ASSERT_TRUE(changed.contains("state")) << changed.dump();
    EXPECT_NE(changed.value("tag", ""), tag);
    EXPECT_EQ(findSession(changed["state"], "sock-1")["state"], "done");

    // A close is returned, and the connection ends.
    s.sendFrame(0x8, std::string("\x03\xe8", 2));
    EXPECT_EQ(s.readFrame().first, 0x8);
    EXPECT_EQ(s.readFrame().first, -1);
}

TEST(ServiceSocket, WhatIsNotAPollEndsTheSocket)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    const std::string own = "http://127.0.0.1:" + std::to_string(live.port);
    const auto frame = [](uint8_t first, uint8_t second, const std::string &rest) {
        return std::string{static_cast<char>(first), static_cast<char>(second)} + rest;
    };
    const struct {
        const char *what;
        std::string bytes;
        uint16_t code;
    } cases[] = {
        {"an unmasked frame", frame(0x81, 0x01, "x"), 1002},
        {"a binary frame", frame(0x82, 0x81, std::string("\0\0\0\0x", 5)), 1003},
        {"a message in fragments", frame(0x01, 0x81, std::string("\0\0\0\0x", 5)), 1003},
        // Refused on its length alone: the 2,000 bytes are never waited for.
        {"a message larger than a tag", frame(0x81, 0x80 | 126, std::string("\x07\xd0\0\0\0\0", 6)), 1002},
    };
    for (const auto &c : cases) {
        SocketClient s(live.port);
        ASSERT_EQ(s.handshake(own), "HTTP/1.1 101 Switching Protocols");
        s.sendText(""); // a poll first, answered as any
        EXPECT_EQ(s.readFrame().first, 0x1) << c.what;
        s.sendRaw(c.bytes);
        const auto [opcode, payload] = s.readFrame();
        EXPECT_EQ(opcode, 0x8) << c.what;
        ASSERT_EQ(payload.size(), 2u) << c.what;
        EXPECT_EQ((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]), c.code) << c.what;
        EXPECT_EQ(s.readFrame().first, -1) << c.what;
    }
    // The service goes on answering.
    EXPECT_EQ(httpGet(live.port, "/api/health").status, 200);
}

namespace {

// A socket opened as the page opens it, with the handshake checked.
struct OpenSocket {
    explicit OpenSocket(int port) : client(port)
    {
        EXPECT_EQ(client.handshake("http://127.0.0.1:" + std::to_string(port)), "HTTP/1.1 101 Switching Protocols");
        // Readers rely on notices only from a service that says it sends them.
        EXPECT_NE(client.head().find("X-Varnel-Notices: 1"), std::string::npos) << client.head();
    }
    // Waits for the change notice; what came instead when it is not one.
    std::string awaitNotice()
    {
        const auto [opcode, payload] = client.readFrame(20);
        if (opcode == 1 && payload == SocketClient::kNotice)
            return "";
        return "no change notice within 20 s; got opcode " + std::to_string(opcode) + " \"" + payload + "\"";
    }
    SocketClient client;
};

} // namespace

TEST(ServiceNotices, EveryChangeAReaderShowsIsToldWithoutAPoll)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    live.hook(promptPayload("n-1", "Prima richiesta"));
    live.process.waitFor([](const json &s) { return findSession(s, "n-1").is_object(); });

    OpenSocket s(live.port);
    std::string tag = s.client.poll("").value("tag", "");
    // Each change, then the notice on the idle socket, then a poll that finds the change already
    // there: a notice never runs ahead of what it announces.
    const struct {
        const char *what;
        std::function<void()> change;
        std::function<bool(const json &state)> shows;
    } cases[] = {
        {"a hook event", [&] { live.hook(toolPayload("n-1", "PreToolUse", "Bash")); },
         [](const json &st) { return findSession(st, "n-1")["state"] == "working"; }},
        {"a permission request", [&] { live.hook(hookPayload("n-1", "PermissionRequest", {{"tool_name", "Bash"}})); },
         [](const json &st) { return findSession(st, "n-1")["state"] == "needs_you"; }},
        {"a mark", [&] { EXPECT_EQ(httpPost(live.port, "/api/mark", R"({"id":"n-1","mode":"done"})").status, 200); },
         [](const json &st) { return findSession(st, "n-1")["manual"] == json({{"mode", "done"}}); }},
        {"a status line (context and limits)",
         [&] { live.statusLine(statusPayload("n-1", "Opus", 42, rateLimits(30, wallSeconds() + 3600, 10, wallSeconds() + 86400))); },
         [](const json &st) { return findSession(st, "n-1")["contextPct"] == 42; }},
        {"a hide", [&] { EXPECT_EQ(httpPost(live.port, "/api/hide", R"({"id":"n-1"})").status, 200); },
         [](const json &st) { return findSession(st, "n-1")["vis"] == "hidden"; }},
    };
    for (const auto &c : cases) {
        c.change();
        EXPECT_EQ(s.awaitNotice(), "") << c.what;
        const json answer = s.client.poll(tag);
        ASSERT_TRUE(answer.contains("state")) << c.what << ": " << answer.dump();
        EXPECT_TRUE(c.shows(answer["state"])) << c.what << ": " << answer["state"].dump();
        tag = answer.value("tag", "");
    }
}

TEST(ServiceNotices, ABurstOfEventsIsOneNoticeAndQuietIsNone)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    OpenSocket s(live.port);
    OpenSocket other(live.port); // every reader hears, not only the first
    std::string tag = s.client.poll("").value("tag", "");

    // 1,000 events in one write, as many chats starting at once.
    std::string block;
    const double now = wallSeconds();
    for (int i = 0; i < 1000; ++i) {
        if (!block.empty())
            block += '\n';
        block += makeSpoolLine(varnel::service::EventKind::Hook,
                               promptPayload("burst-" + std::to_string(i), "x").dump(),
                               varnel::service::Hints{}, now + i * 0.001);
    }
    const varnel::service::Paths paths = varnel::service::pathsForHome(live.home.path());
    ASSERT_EQ(appendToSpool(paths, block, false, monotonic() + 5), varnel::service::AppendResult::Written);

    // A reader reads on each notice until the whole burst shows.
    int reads = 0;
    size_t chats = 0;
    while (chats < 1000) {
        const std::string missed = s.awaitNotice();
        ASSERT_EQ(missed, "") << "after " << reads << " reads, " << chats << " of 1000 chats shown";
        const json answer = s.client.poll(tag);
        ++reads;
        tag = answer.value("tag", tag);
        if (answer.contains("state"))
            chats = answer["state"]["sessions"].size();
    }
    EXPECT_LE(reads + s.client.notices, 4) << "the burst should cost a reader a read or two, not one per event";
    EXPECT_EQ(other.awaitNotice(), "");

    // Nothing changes now: a ping's pong is the next frame, with no notice before it (the poll
    // above answered every change so far, so none is owed).
    s.client.sendFrame(0x9, "fence");
    EXPECT_EQ(s.client.readFrame(), (std::pair<int, std::string>{0xA, "fence"}));
}

TEST(ServiceNotices, AStreamOfSmallChangesSlowsItsNoticesDown)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    live.hook(promptPayload("stream", "Lavora"));
    live.process.waitFor([](const json &s) { return findSession(s, "stream").is_object(); });
    OpenSocket s(live.port);
    std::string tag = s.client.poll("").value("tag", "");

    // Context figures that move with every status line, fed back to back, while a reader reads on
    // every notice: its reads grow with the logarithm of the stretch and then at the poll's pace
    // (one per 2 s), not with the number of changes.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        for (int i = 0; i < 400; ++i)
            httpPost(live.port, "/api/status", statusPayload("stream", "Opus", i % 100).dump());
        feeding = false;
    });
    const double start = monotonic();
    int reads = 0;
    while (feeding) {
        const auto [opcode, payload] = s.client.readFrame(0.5);
        if (opcode == 1 && payload == SocketClient::kNotice) {
            tag = s.client.poll(tag).value("tag", tag);
            ++reads;
        }
    }
    feeder.join();
    const double stretch = monotonic() - start;
    // 400 changes; the bound is what the spacing allows over the stretch the feeding took.
    const double bound = 3 + std::log2(1 + stretch / 0.05) + stretch / 2;
    EXPECT_LE(reads, bound) << reads << " reads for 400 changes over " << stretch << " s";
}
