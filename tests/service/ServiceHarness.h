#pragma once
// Runs the real varnel-service binary for tests: a private HOME, a free port, processes started
// and stopped by their own pid, and a plain HTTP client that can send exactly the bytes a test
// wants (odd Host headers, missing headers, oversized bodies).
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varnel::test {

std::string serviceBinary();

// A private folder, removed with everything in it at destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;
    const std::string &path() const { return path_; }
    std::string tavrin() const { return path_ + "/.claude/tavrin"; }

private:
    std::string path_;
};

int freePort();

struct RunResult {
    int exitCode = -1;
    std::string out, err;
    bool finished = false; // false: it had to be killed at the guard
};

// Runs the binary with arguments and standard input, HOME and VARNEL_BASE set, plus extra
// environment entries ("NAME=value"; "NAME=" removes NAME). Killed (by pid) after guardSeconds.
RunResult runBinary(const std::vector<std::string> &args, const std::string &input,
                    const std::string &home, int port,
                    const std::vector<std::string> &extraEnv = {}, double guardSeconds = 60);

struct HttpResult {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    std::string raw;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// Which loopback address a test client connects to: 127.0.0.1 or [::1].
enum class Loopback { V4, V6 };

// Opens a connection to the loopback address on `port`; -1 when refused.
int connectLoopback(int port, Loopback via = Loopback::V4);

// Sends raw bytes to the loopback address on `port` and reads the whole answer (the request
// should close).
HttpResult rawRequest(int port, const std::string &request, Loopback via = Loopback::V4);
HttpResult httpGet(int port, const std::string &path, bool tavrin = true);
HttpResult httpPost(int port, const std::string &path, const std::string &body, bool tavrin = true);
// GET /api/state as a reader that holds the answer tagged `tag` asks for it (If-None-Match).
HttpResult stateIfChanged(int port, const std::string &tag);

class ServiceProcess {
public:
    ServiceProcess(const std::string &home, int port) : home_(home), port_(port) {}
    ~ServiceProcess() { stop(); }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    // Starts `serve` and waits until /api/health answers. False if it never does.
    bool start();
    // SIGTERM, then waits; SIGKILL if it does not end. Returns the exit status.
    int stop();
    // SIGKILL, as a crash or a power cut would end it; waits for it to be gone.
    void killHard();
    void pause();  // SIGSTOP: a service that hangs
    void resume(); // SIGCONT
    pid_t pid() const { return pid_; }
    int port() const { return port_; }
    std::string stderrText() const;

    nlohmann::json state() const;
    // Polls the state until pred holds (or a generous guard passes); returns the last state.
    template <class Pred>
    nlohmann::json waitFor(Pred pred, double guardSeconds = 20) const;
    std::optional<nlohmann::json> session(const std::string &id) const;

private:
    std::string home_;
    int port_;
    pid_t pid_ = -1;
    std::string errFile_;
};

double monotonic();
void sleepSeconds(double s);
// Writes to the test's log that a wait of `seconds` ended without its condition, with the last
// state answer seen (shortened).
void reportWaitEnded(double seconds, const nlohmann::json &last);

template <class Pred>
nlohmann::json ServiceProcess::waitFor(Pred pred, double guardSeconds) const
{
    const double end = monotonic() + guardSeconds;
    nlohmann::json s = state();
    while (!pred(s) && monotonic() < end) {
        sleepSeconds(0.02);
        s = state();
    }
    // The caller's checks say what was expected; this says that the wait ran out, and on what.
    if (!pred(s))
        reportWaitEnded(guardSeconds, s);
    return s;
}

// The session with this id in a state answer, or null.
nlohmann::json findSession(const nlohmann::json &state, const std::string &id);

} // namespace varnel::test

namespace varnel::test {

// One running service in its own HOME, and the two commands pointed at it.
struct LiveService {
    TempHome home;
    int port = freePort();
    ServiceProcess process{home.path(), port};

    RunResult hook(const nlohmann::json &payload, const std::vector<std::string> &env = {}) const
    {
        return runBinary({"hook"}, payload.dump(), home.path(), port, env);
    }
    RunResult statusLine(const nlohmann::json &payload, const std::vector<std::string> &env = {}) const
    {
        return runBinary({"statusline"}, payload.dump(), home.path(), port, env);
    }
};

} // namespace varnel::test
