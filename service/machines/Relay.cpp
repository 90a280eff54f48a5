#include "machines/Relay.h"

#include "http/LoopbackHttp.h"
#include "Paths.h"

#include <csignal>
#include <cstdio>
#include <iostream>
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
    return method == "POST" && (path == "/api/mark" || path == "/api/hide" || path == "/api/limits/refresh");
}

int runRelay()
{
    std::signal(SIGPIPE, SIG_IGN);
    const int port = portFromEnvironment();
    std::fprintf(stdout, "%s\n", kRelayHello);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
        const auto text = [&request](const char *key) {
            const auto it = request.is_object() ? request.find(key) : request.end();
            return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        const std::string method = text("method"), path = text("path"), body = text("body");
        if (!relayAllows(method, path)) {
            answer(400, R"({"error":"not a request the relay carries"})");
            continue;
        }
        const LoopbackAnswer a = loopbackRequest(
            port, method, path, body, path == "/api/limits/refresh" ? kRefreshTimeout : kRelayTimeout);
        answer(a.status, a.status != 0 ? a.body : a.error);
    }
    return 0;
}

} // namespace varnel::service
