/*
 * Runs the real service binary for tests, as child processes with a controlled environment, and
 * talks to it over loopback HTTP. A one-shot run goes through runBinary, which passes input and
 * output through files; a long-lived one goes through ServiceProcess, whose start succeeds only
 * once the health path answers 200. Both take their variables from environmentFor, so home and
 * port are set the same way. The HTTP helpers build a request as text and hand it to rawRequest,
 * which reads until the peer closes and then splits the reply.
 */
#include "ServiceHarness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace varnel::test {

namespace fs = std::filesystem;

// The steady clock has an arbitrary zero, so only differences between two readings mean anything.
// Wall clock changes do not shift deadlines built on it.
double monotonic()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

void reportWaitEnded(double seconds, const nlohmann::json &last)
{
    std::string text = last.dump();
    // The limit counts bytes: a 5000-byte answer is printed as its first 4000 and an ellipsis.
    if (text.size() > 4000)
        text = text.substr(0, 4000) + "…";
    std::cerr << "A wait of " << seconds << " s for the service's state ended without its condition; "
              << "the last state answer: " << text << '\n';
}

std::string serviceBinary()
{
    const char *bin = std::getenv("VARNEL_SERVICE_BIN");
    if (bin && *bin)
        return bin;
    // Reached when the first variable is unset or empty. With neither variable set the result is
    // ./bin/varnel-service, relative to the current directory.
    const char *dir = std::getenv("VARNEL_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/bin/varnel-service";
}

TempHome::TempHome()
{
    std::string tmpl = (fs::temp_directory_path() / "varnel-service-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string, and tmpl holds
    // the real directory name afterwards.
    if (!mkdtemp(tmpl.data()))
        std::abort();
    path_ = tmpl;
}

TempHome::~TempHome()
{
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick an unused port; getsockname then reads back which one it chose.
    // The socket is closed before returning because the service has to bind that port itself.
    addr.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    close(s);
    return port;
}

namespace {

// Starts from the test's own environment and applies the extra entries last, so they can override
// even HOME. The map keeps one value per name. Each extra entry must contain an equals sign.
std::vector<std::string> environmentFor(const std::string &home, int port,
                                        const std::vector<std::string> &extra)
{
    std::map<std::string, std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // The hints a hook reads come only from what the test says.
    env.erase("TERM_PROGRAM");
    env.erase("CLAUDE_CODE_ENTRYPOINT");
    env["HOME"] = home;
    env["VARNEL_BASE"] = "http://127.0.0.1:" + std::to_string(port);
    for (const std::string &entry : extra) {
        const auto eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        const std::string value = entry.substr(eq + 1);
        // An empty value removes the variable: "TERM_PROGRAM=" unsets it, while "TERM_PROGRAM=x"
        // sets it to x.
        if (value.empty())
            env.erase(name);
        else
            env[name] = value;
    }
    std::vector<std::string> out;
    for (const auto &[k, v] : env)
        out.push_back(k + "=" + v);
    return out;
}

// The pointers refer into the given strings, which must outlive the result and stay unchanged
// until the spawn is done. The closing null marks the end of the list for posix_spawn.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (auto &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// A file that cannot be opened reads as an empty string.
std::string readAll(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

RunResult runBinary(const std::vector<std::string> &args, const std::string &input,
                    const std::string &home, int port, const std::vector<std::string> &extraEnv,
                    double guardSeconds)
{
    RunResult result;
    // Process id, thread hash and clock reading together keep runs that share a home from using
    // each other's files.
    const std::string stem = home + "/.run-" + std::to_string(getpid()) + "-"
                             + std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()))
                             + "-" + std::to_string(static_cast<long long>(monotonic() * 1e9));
    const std::string inFile = stem + ".in", outFile = stem + ".out", errFile = stem + ".err";
    {
        // The unnamed stream is destroyed at the end of this statement, so the input is flushed
        // and closed before the child opens it.
        std::ofstream(inFile, std::ios::binary) << input;
    }
    std::vector<std::string> argStrings = {serviceBinary()};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    auto argv = pointers(argStrings);
    auto envStrings = environmentFor(home, port, extraEnv);
    auto envp = pointers(envStrings);

    // With files instead of pipes the child can write any amount without blocking, although the
    // loop below reads nothing until it has ended.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argStrings[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return result;
    const double end = monotonic() + guardSeconds;
    int status = 0;
    for (;;) {
        // WNOHANG returns at once while the child is still running, which lets the loop check the
        // guard time.
        const pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            result.finished = true;
            break;
        }
        if (monotonic() > end) {
            kill(pid, SIGKILL);
            // The blocking wait reaps the killed child, so no zombie remains and its output is
            // complete before it is read. The finished flag is not set on this path.
            waitpid(pid, &status, 0);
            break;
        }
        sleepSeconds(0.001);
    }
    // A child ended by a signal has no exit code, so the field keeps its initial value.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = readAll(outFile);
    result.err = readAll(errFile);
    unlink(inFile.c_str());
    unlink(outFile.c_str());
    unlink(errFile.c_str());
    return result;
}

int connectLoopback(int port, Loopback via)
{
    // Close-on-exec keeps a child spawned meanwhile by another thread from inheriting the
    // connection and holding it open.
    const int s = socket(via == Loopback::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr {};
    sockaddr_in6 addr6 {};
    int rc;
    if (via == Loopback::V6) {
        addr6.sin6_family = AF_INET6;
        addr6.sin6_addr = in6addr_loopback;
        addr6.sin6_port = htons(static_cast<uint16_t>(port));
        rc = connect(s, reinterpret_cast<sockaddr *>(&addr6), sizeof addr6);
    } else {
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        rc = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    if (rc == 0)
        return s;
    close(s);
    return -1;
}

HttpResult rawRequest(int port, const std::string &request, Loopback via)
{
    HttpResult r;
    const int s = connectLoopback(port, via);
    if (s < 0)
        return r;
    size_t sent = 0;
    while (sent < request.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
        // and end the test process.
        const ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break; // the server may close early (for example after refusing a large body)
        sent += static_cast<size_t>(n);
    }
    // Closes only the sending side: the server sees the end of the request, even a deliberately
    // incomplete one, and the reply can still be read.
    shutdown(s, SHUT_WR);
    char buf[65536];
    const double end = monotonic() + 30;
    while (monotonic() < end) {
        pollfd p{s, POLLIN, 0};
        // Waiting in slices of one second lets the loop recheck its 30-second limit when the
        // server stays silent.
        if (poll(&p, 1, 1000) <= 0)
            continue;
        const ssize_t n = recv(s, buf, sizeof buf, 0);
        // The peer's close marks the end of the reply, not Content-Length, which is why the
        // helpers send "Connection: close".
        if (n <= 0)
            break;
        r.raw.append(buf, static_cast<size_t>(n));
    }
    close(s);
    const auto headEnd = r.raw.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return r;
    std::istringstream head(r.raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    // In "HTTP/1.1 200 OK" the code starts at index 9 and atoi stops at the space, giving 200.
    // Twelve characters are the nine before it plus three digits.
    if (line.rfind("HTTP/1.", 0) == 0 && line.size() >= 12)
        r.status = std::atoi(line.c_str() + 9);
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon);
        // Names are stored in lower case, so look them up as "content-type". A repeated header
        // keeps its last value.
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        r.headers[name] = value;
    }
    r.body = r.raw.substr(headEnd + 4);
    return r;
}

HttpResult httpGet(int port, const std::string &path, bool tavrin)
{
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                      + "\r\nConnection: close\r\n";
    if (tavrin)
        req += "X-Tavrin: 1\r\n";
    return rawRequest(port, req + "\r\n");
}

HttpResult stateIfChanged(int port, const std::string &tag)
{
    // The tag is inserted as given, so any quotes that belong to it must be part of the argument.
    return rawRequest(port, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                + "\r\nConnection: close\r\nX-Tavrin: 1\r\nIf-None-Match: " + tag + "\r\n\r\n");
}

HttpResult httpPost(int port, const std::string &path, const std::string &body, bool tavrin)
{
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                      + "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: "
                      + std::to_string(body.size()) + "\r\n";
    if (tavrin)
        req += "X-Tavrin: 1\r\n";
    return rawRequest(port, req + "\r\n" + body);
}

// Returns false if the spawn fails, the child exits early or 30 seconds pass. After a timeout pid_
// stays set, so stop or killHard can still end the child.
bool ServiceProcess::start()
{
    errFile_ = home_ + "/.service-" + std::to_string(port_) + ".err";
    std::vector<std::string> argStrings = {serviceBinary(), "serve"};
    auto argv = pointers(argStrings);
    auto envStrings = environmentFor(home_, port_, {});
    auto envp = pointers(envStrings);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Appending keeps the messages of earlier runs on the same home and port, so stderrText covers
    // restarts too.
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = posix_spawn(&pid_, argStrings[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    const double end = monotonic() + 30;
    while (monotonic() < end) {
        int status = 0;
        // The child has been reaped here, so its id may be reused; clearing pid_ keeps later
        // signals from reaching a stranger.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (httpGet(port_, "/api/health").status == 200)
            return true;
        sleepSeconds(0.02);
    }
    return false;
}

// Returns the exit code, or -1 if nothing was running or a signal ended the process, including the
// forced kill after 20 seconds.
int ServiceProcess::stop()
{
    if (pid_ <= 0)
        return -1;
    // A paused process would not act on SIGTERM until continued, so it is woken first.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int status = 0;
    const double end = monotonic() + 20;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (monotonic() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        sleepSeconds(0.01);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL cannot be handled, so the service gets no chance to shut down in order; it also works on
// a paused process.
void ServiceProcess::killHard()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void ServiceProcess::pause()
{
    if (pid_ > 0)
        kill(pid_, SIGSTOP);
}

void ServiceProcess::resume()
{
    if (pid_ > 0)
        kill(pid_, SIGCONT);
}

std::string ServiceProcess::stderrText() const
{
    return readAll(errFile_);
}

nlohmann::json ServiceProcess::state() const
{
    return httpGet(port_, "/api/state").json();
}

// Each call fetches the whole state anew, so two calls may see different moments.
std::optional<nlohmann::json> ServiceProcess::session(const std::string &id) const
{
    nlohmann::json s = findSession(state(), id);
    if (s.is_null())
        return std::nullopt;
    return s;
}

// Anything without a sessions array, such as a null value before the first good answer, counts as
// not found, so polling loops need no check of their own. The match is returned as a copy.
nlohmann::json findSession(const nlohmann::json &state, const std::string &id)
{
    if (!state.is_object() || !state.contains("sessions") || !state["sessions"].is_array())
        return nullptr;
    for (const auto &s : state["sessions"])
        if (s.value("id", "") == id)
            return s;
    return nullptr;
}

} // namespace varnel::test
