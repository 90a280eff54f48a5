/*
 * Sends one request over a fresh non-blocking socket and reads the answer until the server closes
 * the connection. The steps run in a fixed order: connect, check who owns the listener, send,
 * receive, and only then parse. Each call that would block goes through waitFor with the same
 * deadline, so the time limit covers the whole exchange and not each step anew. A failure leaves
 * status at 0 and sets error, and the socket is closed on each way out.
 */
#include "http/LoopbackHttp.h"

#include "Clock.h"
#include "PeerCredentials.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel::service {

namespace {

// Far beyond the state answer of the most chats the service keeps; only a bound on memory.
constexpr size_t kMaxAnswerBytes = 64u << 20;

// Waits for `events` on fd until the deadline; false on a time-out or an error.
bool waitFor(int fd, short events, double deadline)
{
    for (;;) {
        const double left = deadline - monotonicSeconds();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        // The added millisecond rounds up: with 0.4 ms left, a time-out of 0 would make the loop
        // spin until the deadline. A poll that times out or is interrupted goes round again and
        // the deadline decides.
        const int n = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        // Errors and hang-ups count as ready too; the caller's next socket call reports them.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

LoopbackAnswer loopbackRequest(int port, const std::string &method, const std::string &path,
                               const std::string &body, double timeoutSeconds,
                               const std::map<std::string, std::string> &headers)
{
    LoopbackAnswer out;
    const double deadline = monotonicSeconds() + timeoutSeconds;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        out.error = std::strerror(errno);
        return out;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // A non-blocking connect normally reports EINPROGRESS. Becoming writable only says that the
    // attempt has ended, so SO_ERROR is read to learn whether it succeeded, and is put in errno
    // for the message below.
    if (rc != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, deadline)) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        errno = err;
        rc = err == 0 ? 0 : -1;
    }
    if (rc != 0) {
        out.error = errno ? std::strerror(errno) : "time-out";
        ::close(fd);
        return out;
    }
    // Anyone may listen on the port while the service is not running: nothing is sent to, and
    // nothing believed from, a listener that is not this user's own.
    if (!peerIsOwnUser(fd)) {
        out.error = "what listens on 127.0.0.1:" + std::to_string(port) + " is not this user's service";
        ::close(fd);
        return out;
    }
    // "Connection: close" is what ends the receive loop below: the end of the answer is recognised
    // by the server closing.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                          + "\r\nX-Tavrin: 1\r\nConnection: close\r\n";
    // Only a POST carries its body; for other methods `body` is not sent.
    if (method == "POST")
        request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // Names and values go out as they are, so the caller must keep line breaks out of them.
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n" + (method == "POST" ? body : std::string());
    size_t sent = 0;
    while (sent < request.size()) {
        // send may take only part of the request, so `sent` marks where to go on. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR) && waitFor(fd, POLLOUT, deadline)) {
            continue;
        } else {
            out.error = "the request could not be sent";
            ::close(fd);
            return out;
        }
    }
    std::string answer;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) {
            answer.append(buf, static_cast<size_t>(n));
            if (answer.size() > kMaxAnswerBytes) {
                out.error = "the answer is too long";
                ::close(fd);
                return out;
            }
        } else if (n == 0) {
            break;
        } else if ((errno == EAGAIN || errno == EINTR) && waitFor(fd, POLLIN, deadline)) {
            continue;
        } else {
            out.error = "no answer in time";
            ::close(fd);
            return out;
        }
    }
    ::close(fd);
    const auto headEnd = answer.find("\r\n\r\n");
    // The prefix is 9 characters and the status 3 more, hence the minimum of 12. For "HTTP/1.1 200
    // OK", atoi starts at the 2 and stops at the space.
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos || answer.size() < 12) {
        out.error = "not an HTTP answer";
        return out;
    }
    out.status = std::atoi(answer.c_str() + 9);
    // All that follows the blank line is taken as the body, with no chunked decoding;
    // serializeResponse sends its bodies plain.
    out.body = answer.substr(headEnd + 4);
    return out;
}

} // namespace varnel::service
