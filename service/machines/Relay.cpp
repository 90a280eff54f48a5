#include "machines/Relay.h"

#include "Clock.h"
#include "http/LoopbackHttp.h"
#include "machines/NoticeSocket.h"
#include "Paths.h"
#include "permissions/PermissionRoutes.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

namespace varnel::service {

namespace {

// The limits refresh may wait for a status line on the other side; everything else is quick.
constexpr double kRelayTimeout = 8;
constexpr double kRefreshTimeout = 25;

void answer(int status, const std::string &body)
{
    std::fprintf(stdout, "%d %zu\n", status, body.size());
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fflush(stdout);
}

} // namespace

bool relayAllows(const std::string &method, const std::string &path)
{
    if (method == "GET")
        return path == "/api/state" || path == "/api/health";
    return method == "POST"
           && (path == "/api/mark" || path == "/api/hide" || path == "/api/limits/refresh"
               || path == kRelayAnswerPath);
}

int runRelay()
{
    std::signal(SIGPIPE, SIG_IGN);
    const int port = portFromEnvironment();
    std::fprintf(stdout, "%s\n", kRelayHello);
    std::fflush(stdout);
    NoticeSocket notices(port);
    bool watching = false;
    std::string in;
    for (;;) {
        const auto notify = [&] {
            std::fprintf(stdout, "%s\n", kRelayNotice);
            std::fflush(stdout);
        };
        if (watching) {
            const double now = monotonicSeconds();
            if (notices.open(now))
                notify();
            notices.keepAlive(now);
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {notices.fd(), POLLIN, 0}};
        const nfds_t count = watching && notices.fd() >= 0 ? 2 : 1;
        // Watching, the socket is looked after at least once a second (opened again, kept alive).
        const int n = poll(fds, count, watching ? 1000 : -1);
        if (n < 0 && errno != EINTR)
            return 0;
        if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && notices.read(monotonicSeconds()))
            notify();
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buf[65536];
        const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return 0; // the machine that watches has gone
        if (got > 0)
            in.append(buf, static_cast<size_t>(got));
        for (size_t nl; (nl = in.find('\n')) != std::string::npos;) {
            const std::string line = in.substr(0, nl);
            in.erase(0, nl + 1);
            const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
            const auto text = [&request](const char *key) {
                const auto it = request.is_object() ? request.find(key) : request.end();
                return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            const std::string method = text("method"), path = text("path"), body = text("body");
            if (method == "WATCH" && path == "/live") {
                watching = true;
                answer(200, kRelayWatching);
                continue;
            }
            if (!relayAllows(method, path)) {
                answer(400, R"({"error":"not a request the relay carries"})");
                continue;
            }
            // An answer is signed here with this machine's own key, read afresh each time: the
            // machine that watches never has it, and the service here checks it as for an answer
            // given on this machine.
            std::map<std::string, std::string> headers;
            if (path == kRelayAnswerPath)
                headers["X-Varnel-Key"] = readAnswerKey(pathsFromEnvironment().answerKey);
            const LoopbackAnswer a = loopbackRequest(
                port, method, path, body, path == "/api/limits/refresh" ? kRefreshTimeout : kRelayTimeout, headers);
            answer(a.status, a.status != 0 ? a.body : a.error);
        }
    }
}

} // namespace varnel::service
