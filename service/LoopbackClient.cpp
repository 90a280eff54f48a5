/*
 * Sends one HTTP/1.1 request over a non-blocking IPv4 loopback socket and returns the status and
 * body of the answer. The deadline is fixed once, before the socket is made, and connecting,
 * sending and receiving all draw on it, so a slow step leaves less time for the next. The answer
 * is read until the peer closes, then split at the blank line after the headers. A failed step
 * gives nothing, whatever had arrived by then.
 */
#include "LoopbackClient.h"

#include "Clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnel::service {

namespace {

// Counts headers and body together; exactly 65536 bytes still pass.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

// Waits for the descriptor to be ready for `events` until the deadline.
bool ready(int fd, short events, double deadline)
{
    for (;;) {
        const double left = deadline - monotonicSeconds();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        // The cast drops the fraction, so one is added: with 0.0004 s left poll waits 1 ms instead
        // of returning at once. After a signal the time left is worked out again, so interruptions
        // do not restart the wait.
        const int n = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

std::optional<LoopbackAnswer> parse(const std::string &raw)
{
    // "HTTP/1.1 200 OK\r\n...\r\n\r\nbody"; the service closes the connection after the body.
    const size_t headEnd = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos)
        return std::nullopt;
    LoopbackAnswer a;
    a.status = std::atoi(raw.c_str() + 9);
    a.body = raw.substr(headEnd + 4);
    return a;
}

} // namespace

std::optional<LoopbackAnswer> loopbackRequest(int port, const std::string &method,
                                              const std::string &path, const std::string &body,
                                              const std::map<std::string, std::string> &headers,
                                              double timeoutSeconds)
{
    const double deadline = monotonicSeconds() + timeoutSeconds;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                          + "\r\nX-Tavrin: 1\r\nConnection: close\r\nContent-Type: application/json\r\n"
                          + "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto &[name, value] : headers)
        request += name + ": " + value + "\r\n";
    request += "\r\n" + body;

    // The whole answer until the service closes the connection; false on any failure.
    std::string raw;
    const auto exchange = [&] {
        int error = 0;
        socklen_t len = sizeof error;
        // A non-blocking connect usually reports EINPROGRESS. The socket then turns writable on
        // failure as well as on success, so SO_ERROR has to tell which it was.
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0
            && (errno != EINPROGRESS || !ready(fd, POLLOUT, deadline)
                || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0))
            return false;
        for (size_t sent = 0; sent < request.size();) {
            // A send may take only part of the request, hence the offset. MSG_NOSIGNAL makes a
            // closed peer an error return instead of a SIGPIPE, which by default ends the process.
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (!(n < 0 && (errno == EAGAIN || errno == EINTR) && ready(fd, POLLOUT, deadline)))
                return false;
        }
        for (;;) {
            if (!ready(fd, POLLIN, deadline))
                return false;
            char buf[8192];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            raw.append(buf, static_cast<size_t>(n));
            if (raw.size() > kMaxAnswerBytes)
                return false;
        }
    };
    const bool whole = exchange();
    ::close(fd);
    return whole ? parse(raw) : std::nullopt;
}

} // namespace varnel::service
