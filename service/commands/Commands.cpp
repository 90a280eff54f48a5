#include "commands/Commands.h"

#include "ChildSpawn.h"
#include "Clock.h"
#include "commands/PayloadReducer.h"
#include "Paths.h"
#include "permissions/PermissionDesk.h"
#include "permissions/PermissionWait.h"
#include "store/Event.h"
#include "store/Spool.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace varnel::service {

using nlohmann::json;

namespace {

// A status line's payload is passed on to a chained command up to this size; beyond it, and for
// hooks always, the payload is read to the end (so Claude Code's write never fails) but not kept.
constexpr size_t kMaxInput = 32 * 1024 * 1024;
// A permission request is kept whole up to this size, for what it asks to be shown; a larger one
// (a whole file being written) is still spooled, and answered at the terminal only.
constexpr size_t kMaxPermissionInput = 1024 * 1024;
constexpr size_t kMaxChainFile = 64 * 1024;

void onWatchdog(int)
{
    _exit(0);
}

// Two guards. Our own work is bounded in processor time, so that a machine too busy to run us
// promptly does not make us drop the event; the wall-clock guard is the last resort against
// anything that blocks for good (a hung file system).
void armWatchdogs()
{
    struct sigaction sa {};
    sa.sa_handler = onWatchdog;
    sigaction(SIGPROF, &sa, nullptr);
    sigaction(SIGALRM, &sa, nullptr);
    itimerval cpu {};
    cpu.it_value.tv_usec = static_cast<suseconds_t>(kCommandBudgetSeconds * 1e6);
    setitimer(ITIMER_PROF, &cpu, nullptr);
    itimerval wall {};
    wall.it_value.tv_sec = static_cast<time_t>(kCommandWallLimitSeconds);
    setitimer(ITIMER_REAL, &wall, nullptr);
}

void disarmWatchdogs()
{
    itimerval off {};
    setitimer(ITIMER_PROF, &off, nullptr);
    setitimer(ITIMER_REAL, &off, nullptr);
}

// Re-arms the last-resort guard: it measures silence, not the whole run, while data flows.
void rearmWallGuard()
{
    itimerval wall {};
    wall.it_value.tv_sec = static_cast<time_t>(kCommandWallLimitSeconds);
    setitimer(ITIMER_REAL, &wall, nullptr);
}

// Reads standard input to its end, reducing the payload as it comes, so that a pasted log or a
// tool's whole output is skipped without being held. Claude Code may write a large payload in
// pieces: we give up only when the writer stays silent for the budget (what arrived until then
// is still delivered). `raw` (when given) keeps the input itself, up to rawMax.
std::string readPayload(std::string *raw, size_t rawMax)
{
    PayloadReducer reducer;
    char buf[65536];
    double quietUntil = monotonicSeconds() + kCommandBudgetSeconds;
    bool silent = false;
    for (;;) {
        const double left = quietUntil - monotonicSeconds();
        pollfd p{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&p, 1, left > 0 ? static_cast<int>(left * 1000) + 1 : 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            silent = true;
            break;
        }
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reducer.feed(std::string_view(buf, static_cast<size_t>(n)));
        if (raw && raw->size() + static_cast<size_t>(n) <= rawMax)
            raw->append(buf, static_cast<size_t>(n));
        quietUntil = monotonicSeconds() + kCommandBudgetSeconds;
        rearmWallGuard();
    }
    return reducer.finish(silent);
}

void deliver(EventKind kind, const std::string &input, bool droppable)
{
    Hints hints = hintsFromEnvironment();
    // Status lines are drawn far more often than hooks run, and say nothing of a chat's end.
    if (kind == EventKind::Hook)
        hints.client = clientOfThisCommand();
    const std::string line = makeSpoolLine(kind, input, hints, wallSeconds());
    if (line.empty())
        return;
    appendToSpool(pathsFromEnvironment(), line, droppable, monotonicSeconds() + kLockWaitSeconds);
}

std::string readSmallFile(const std::string &path, size_t max)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || out.size() + static_cast<size_t>(n) > max)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// The user's former status-line command, kept by the installer; empty when there is none.
std::string chainedCommand(const Paths &paths)
{
    if (paths.chainFile.empty())
        return {};
    const std::string text = readSmallFile(paths.chainFile, kMaxChainFile);
    if (text.empty())
        return {};
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object())
        return {};
    const auto cmd = j.find("command");
    if (cmd == j.end() || !cmd->is_string())
        return {};
    const auto type = j.find("type");
    if (type != j.end() && (!type->is_string() || type->get<std::string>() != "command"))
        return {};
    return cmd->get<std::string>();
}

// Runs the user's own status-line command as Claude Code would have: /bin/sh -c, the same input,
// its output straight to ours. Stopped (with everything it started) when it overstays.
void runChained(const std::string &command, const std::string &input)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    ChildSpawnAttributes attr({SIGPIPE, SIGALRM, SIGPROF}, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(attr.get(), 0);
    const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, attr.get(), const_cast<char *const *>(argv),
                               environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (rc != 0) {
        ::close(pipeFds[1]);
        return;
    }

    const double deadline = monotonicSeconds() + kChainBudgetSeconds;
    // Feed the input without ever blocking on a command that does not read it.
    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < input.size() && monotonicSeconds() < deadline) {
        const ssize_t n = ::write(pipeFds[1], input.data() + sent, input.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            pollfd p{pipeFds[1], POLLOUT, 0};
            poll(&p, 1, 10);
            continue;
        }
        break; // EPIPE: it does not want more
    }
    ::close(pipeFds[1]);

    for (;;) {
        int status = 0;
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR))
            return;
        if (monotonicSeconds() >= deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::string percent(double v)
{
    return std::to_string(static_cast<long long>(std::lround(v))) + "%";
}

// Our own short line: model, context in use, plan limits.
std::string ownLine(const std::string &input)
{
    const json in = json::parse(input, nullptr, false);
    std::string line = "Varnel";
    if (!in.is_object())
        return line;
    if (const auto m = in.find("model"); m != in.end() && m->is_object()) {
        if (const auto n = m->find("display_name"); n != m->end() && n->is_string())
            line += " · " + cutUtf8(n->get<std::string>(), 40);
    }
    if (const auto c = in.find("context_window"); c != in.end() && c->is_object()) {
        if (const auto u = c->find("used_percentage"); u != c->end() && u->is_number())
            line += " · contesto " + percent(u->get<double>());
    }
    if (const auto r = in.find("rate_limits"); r != in.end() && r->is_object()) {
        const std::pair<const char *, const char *> windows[] = {{"five_hour", "5 ore"},
                                                                 {"seven_day", "settimana"}};
        for (const auto &[key, label] : windows) {
            const auto w = r->find(key);
            if (w == r->end() || !w->is_object())
                continue;
            if (const auto u = w->find("used_percentage"); u != w->end() && u->is_number())
                line += std::string(" · ") + label + " " + percent(u->get<double>());
        }
    }
    for (char &ch : line)
        if (ch == '\n' || ch == '\r')
            ch = ' ';
    return line;
}

// What both commands do first: guard their own budget, read Claude Code's payload and spool it.
// `raw` (for a status line to pass on) gets the payload as it came.
// Returns the reduced payload.
std::string takePayload(EventKind kind, bool droppable, std::string *raw, size_t rawMax)
{
    armWatchdogs();
    std::signal(SIGPIPE, SIG_IGN);
    std::string reduced = readPayload(raw, rawMax);
    deliver(kind, reduced, droppable);
    return reduced;
}

bool isPermissionRequest(const std::string &reduced)
{
    const json j = json::parse(reduced, nullptr, false);
    const auto name = j.is_object() ? j.find("hook_event_name") : j.end();
    return name != j.end() && name->is_string() && *name == "PermissionRequest";
}

// The wait for an answer from Varnel gets budgets of its own: its polls cost little processor
// time each, and its length is bounded by kPermissionWaitSeconds.
void armWaitWatchdogs()
{
    itimerval cpu {};
    cpu.it_value.tv_sec = 2;
    setitimer(ITIMER_PROF, &cpu, nullptr);
    itimerval wall {};
    wall.it_value.tv_sec = static_cast<time_t>(kPermissionWaitSeconds) + 10;
    setitimer(ITIMER_REAL, &wall, nullptr);
}

} // namespace

int runHook()
{
    // With the switch off (the usual case) the payload is not even kept: the hook does what it
    // always did.
    const Paths paths = pathsFromEnvironment();
    const bool answering = permissionAnswersOn(paths);
    std::string raw;
    const std::string reduced =
        takePayload(EventKind::Hook, false, answering ? &raw : nullptr, kMaxPermissionInput);
    if (!answering || !isPermissionRequest(reduced))
        return 0;
    armWaitWatchdogs();
    const std::string decision =
        awaitPermissionAnswer(raw, hintsFromEnvironment().entrypoint, portFromEnvironment(),
                              monotonicSeconds() + kPermissionWaitSeconds);
    if (!decision.empty()) {
        const std::string line = decision + "\n";
        (void)!::write(STDOUT_FILENO, line.data(), line.size());
    }
    return 0;
}

int runStatusLine()
{
    std::string input;
    takePayload(EventKind::Status, true, &input, kMaxInput);
    const std::string chained = chainedCommand(pathsFromEnvironment());
    disarmWatchdogs();
    if (!chained.empty()) {
        std::fflush(stdout);
        runChained(chained, input);
        return 0;
    }
    const std::string line = ownLine(input) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
    return 0;
}

} // namespace varnel::service
