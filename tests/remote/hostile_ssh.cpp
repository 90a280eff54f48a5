// Stands in for `ssh` on the service's PATH: a machine whose relay is in an attacker's hands.
// The service runs `ssh <options> -- <host> <command>`; the host names the attack:
//   deep    answers every request with a state nested 150,000 levels deep inside a chat
//   many    answers with 1,000,000 chats
//   future  answers with limit figures of a far and a near future, beside one plain figure
//           (a window the machine here does not have)
//   deaf    answers a state with one chat twice a second, but never reads a request
//   asks    answers with one chat whose permission request waits, and appends every request it
//           reads to the file VARNEL_FAKE_SSH_LOG names (what crosses to a machine)
// Each run appends its pid to the file VARNEL_FAKE_SSH_PIDS names, so a test can tell whether
// the service ended it. Writing to a service that is gone ends it (SIGPIPE).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void send(const std::string &text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + sent, text.size() - sent);
        if (n <= 0)
            std::_Exit(1);
        sent += static_cast<size_t>(n);
    }
}

void answer(const std::string &body)
{
    send("200 " + std::to_string(body.size()) + "\n" + body);
}

std::string deepState()
{
    constexpr int kLevels = 150000;
    return R"({"sessions":[{"id":"c1","startedAt":1,"state":"working","extra":)" + std::string(kLevels, '[')
           + std::string(kLevels, ']') + R"(}],"limits":{"windows":[]}})";
}

std::string manyState()
{
    std::string s = R"({"sessions":[)";
    for (int i = 0; i < 1000000; ++i) {
        if (i)
            s += ',';
        s += R"({"id":")" + std::to_string(i) + R"("})";
    }
    return s + R"(],"limits":{"windows":[]}})";
}

std::string futureState()
{
    const long long now = static_cast<long long>(std::time(nullptr));
    const auto window = [](const std::string &label, const std::string &pct, long long resetsAt,
                           const std::string &updatedAt) {
        return "{\"label\":\"" + label + "\",\"pct\":" + pct + ",\"resetsAt\":" + std::to_string(resetsAt)
               + ",\"updatedAt\":" + updatedAt + "}";
    };
    return R"({"sessions":[{"id":"c1","startedAt":1,"state":"working"}],"limits":{"windows":[)"
           + window("Current 5-hour session", "99", now + 3600, "1e308") + ","
           + window("Weekly (all models)", "50", now + 86400, std::to_string(now + 3600)) + ","
           + window("Weekly (Opus)", "7", now + 86400, std::to_string(now - 5)) + "]}}";
}

} // namespace

int main(int argc, char **argv)
{
    std::string host;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--")
            host = argv[i + 1];
    if (const char *pids = std::getenv("VARNEL_FAKE_SSH_PIDS")) {
        if (FILE *f = std::fopen(pids, "a")) {
            std::fprintf(f, "%d\n", static_cast<int>(getpid()));
            std::fclose(f);
        }
    }
    // The smallest pipe the kernel gives: one request of a few kilobytes fills it.
    if (host == "deaf")
        fcntl(STDIN_FILENO, F_SETPIPE_SZ, 4096);
    send("varnel-relay 1\n");
    if (host == "deaf") {
        const std::string state = R"({"sessions":[{"id":"c1","startedAt":1,"state":"working"}],"limits":{"windows":[]}})";
        for (int i = 0; i < 600; ++i) { // a guard: five minutes at most
            answer(state);
            usleep(500 * 1000);
        }
        return 0;
    }
    const std::string asks = R"({"sessions":[{"id":"c1","startedAt":1,"state":"needs_you",)"
                             R"("permission":{"id":"0f3a","tool":"Bash","command":"make deploy"}}]})";
    const std::string state = host == "deep" ? deepState() : host == "many" ? manyState()
                            : host == "asks" ? asks : futureState();
    const char *log = std::getenv("VARNEL_FAKE_SSH_LOG");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (FILE *f = log && host == "asks" ? std::fopen(log, "a") : nullptr) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
        if (line.find(R"("path":"/api/state")") != std::string::npos)
            answer(state);
        else
            answer(R"({"ok":true})");
    }
    return 0;
}
