/*
 * Speaks just enough of the WebSocket client protocol to learn that something changed. open()
 * connects over loopback and does the upgrade with blocking calls, then makes the socket
 * non-blocking for read(), which gathers bytes in in_, cuts them into frames and reduces them to
 * one yes or no. A failure puts fd_ back to -1, and nextTry_ holds back the next open(). The
 * caller passes the time in, so open(), read() and keepAlive() must share one clock.
 */
#include "machines/NoticeSocket.h"

#include "http/WebSocket.h"
#include "PeerCredentials.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel::service {

namespace {

constexpr double kRetryEvery = 1;
constexpr double kPingEvery = 60;
constexpr int kHandshakeWaitMs = 2000;
constexpr size_t kMaxHead = 8192, kMaxFrame = 128;
const std::string kNotice = R"({"notice":"change"})";

std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Loops because send() may take only part of the bytes. MSG_NOSIGNAL turns a vanished peer into a
// false return instead of a SIGPIPE. On the non-blocking socket a full send buffer also returns
// false, and send() then closes the connection.
bool sendAll(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return false;
    }
    return true;
}

} // namespace

bool NoticeSocket::open(double now)
{
    if (fd_ >= 0 || now < nextTry_)
        return false;
    // Set before the attempt, so that each early return below is already spaced by a second.
    nextTry_ = now + kRetryEvery;
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connection is made or refused at once. Not a byte before the listener is known
    // to be this user's own.
    if (connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || !peerIsOwnUser(fd_)) {
        close();
        return false;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    // The reply is checked against what webSocketAccept() makes of this same key.
    const std::string key = "dmFybmVsLXJlbGF5LW5vdGljZQ==";
    if (!sendAll(fd_, "GET /live HTTP/1.1\r\nHost: " + host
                          + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: " + key + "\r\nOrigin: http://" + host + "\r\n\r\n")) {
        close();
        return false;
    }
    std::string head;
    size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        pollfd p{fd_, POLLIN, 0};
        char buf[2048];
        const ssize_t n = poll(&p, 1, kHandshakeWaitMs) > 0 ? ::recv(fd_, buf, sizeof buf, 0) : -1;
        if (n <= 0 || head.size() > kMaxHead) {
            close();
            return false;
        }
        head.append(buf, static_cast<size_t>(n));
    }
    // Bytes after the blank line are already frames, so they are kept for read(). The assignment
    // also drops leftovers of an earlier connection.
    in_ = head.substr(end + 4);
    head = lowered(head.substr(0, end));
    // An older service has the socket but no notices: then the machine's poll is all there is.
    if (head.rfind("http/1.1 101 ", 0) != 0
        || head.find("\r\nsec-websocket-accept: " + lowered(webSocketAccept(key)) + "\r\n") == std::string::npos
        || head.find("\r\nx-varnel-notices: 1") == std::string::npos) {
        close();
        nextTry_ = now + kPingEvery;
        return false;
    }
    // read() relies on this: its loop ends when recv() reports EAGAIN.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    lastSent_ = now;
    return true;
}

bool NoticeSocket::read(double now)
{
    if (fd_ < 0)
        return false;
    for (;;) {
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            in_.append(buf, static_cast<size_t>(n));
            // Past 512 bytes the rest waits in the kernel, so a peer that never pauses cannot hold
            // the loop.
            if (in_.size() > 4 * kMaxFrame)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            in_.clear();
            close(); // the service restarts, say: open() tries again, and says so once it is open
            nextTry_ = now + kRetryEvery;
            return false;
        }
        break;
    }
    bool notice = false;
    while (in_.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(in_[0]), b1 = static_cast<unsigned char>(in_[1]);
        // A notice is 19 bytes, so its frame starts 0x81 0x13 and takes 2 + 19 = 21 bytes. Lengths
        // 126 and 127 would announce a longer length field, which is refused here.
        size_t length = b1 & 0x7F, at = 2;
        if ((b0 & 0x80) == 0 || (b1 & 0x80) != 0 || length > 125) {
            close(); // the service's frames are whole, unmasked and small
            return notice;
        }
        // An incomplete frame stays in in_ until a later read() brings the rest.
        if (in_.size() < at + length)
            break;
        const std::string payload = in_.substr(at, length);
        in_.erase(0, at + length);
        const unsigned opcode = b0 & 0x0F;
        // Several notices in one read count as one; other text is ignored.
        if (opcode == 0x1 && payload == kNotice)
            notice = true;
        else if (opcode == 0x9)
            send(0xA, payload);
        else if (opcode == 0x8) {
            close();
            return notice;
        }
    }
    return notice;
}

void NoticeSocket::keepAlive(double now)
{
    if (fd_ >= 0 && now - lastSent_ >= kPingEvery) {
        send(0x9, "");
        lastSent_ = now;
    }
}

void NoticeSocket::send(unsigned char opcode, const std::string &payload)
{
    // A client masks what it sends; the payloads here are a pong's few bytes at most.
    static std::random_device random;
    const uint32_t m = random();
    const char mask[4] = {static_cast<char>(m), static_cast<char>(m >> 8), static_cast<char>(m >> 16),
                          static_cast<char>(m >> 24)};
    // The top bits mark a whole, masked frame: an empty ping is 0x89 0x80 and the four mask bytes.
    // The cap at 125 keeps the length within its seven bits.
    std::string frame{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | std::min<size_t>(payload.size(), 125))};
    frame.append(mask, 4);
    for (size_t i = 0; i < std::min<size_t>(payload.size(), 125); ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    if (!sendAll(fd_, frame))
        close();
}

void NoticeSocket::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // With -1 a second close() does nothing and open() may try again.
    fd_ = -1;
}

} // namespace varnel::service
