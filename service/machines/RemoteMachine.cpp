#include "machines/RemoteMachine.h"

#include "ChildSpawn.h"
#include "Clock.h"
#include "machines/Relay.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace varnel::service {

using nlohmann::json;

namespace {

// How often the machine is polled: 2 s, or what VARNEL_MACHINE_POLL_SECONDS says (tests make it
// long, so that only a change notice can bring a change in time).
double pollEvery()
{
    static const double every = [] {
        const char *v = std::getenv("VARNEL_MACHINE_POLL_SECONDS");
        const double s = v ? std::atof(v) : 0;
        return s > 0 ? s : 2.0;
    }();
    return every;
}
// Polls asked for by notices come at most this often: a machine that says "changed" without end
// costs this side no more than that.
constexpr double kNoticePollSpacing = 0.1;
// ssh's own ConnectTimeout is 10 s; the remote shell and the relay's first line come on top.
constexpr double kHelloWithin = 20;
constexpr double kAnswerWithin = 10;
constexpr double kFirstPause = 1;
constexpr double kLongestPause = 15;
constexpr size_t kErrTail = 4096;
// A state answer bigger than this is not one.
constexpr size_t kMaxAnswer = 16 * 1024 * 1024;
// How long ssh may take to exit by itself once its output ended (its status tells a missing
// service from a failed connection), and after SIGTERM.
constexpr double kExitGrace = 2;
constexpr double kTermGrace = 1;
// What the service there said about its own failure goes into a message: a line, not a book.
constexpr size_t kMaxRemoteError = 200;

const char *const kNotReading = "la macchina non legge le richieste";
const char *const kNotAnswering = "la macchina non ha risposto in tempo";
const char *const kBadAnswer = "la macchina ha mandato una risposta non valida";
const char *const kHugeAnswer = "la macchina ha mandato una risposta troppo grande";

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

RemoteMachine::RemoteMachine(ssh::Destination destination, std::function<void()> changed)
    : destination_(std::move(destination)), changed_(std::move(changed))
{
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    jobFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

RemoteMachine::~RemoteMachine()
{
    stop();
    thread_.join();
    closeFd(stopFd_);
    closeFd(jobFd_);
}

void RemoteMachine::stop()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
    }
}

bool RemoteMachine::stopping() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return stopping_;
}

MachineCopy RemoteMachine::copy() const
{
    std::lock_guard<std::mutex> lock(mu_);
    return {destination_.text, state_, message_, sessions_, windows_};
}

LoopbackAnswer RemoteMachine::call(const std::string &method, const std::string &path,
                                   const std::string &body, double timeoutSeconds)
{
    auto job = std::make_shared<Job>();
    job->method = method;
    job->path = path;
    job->body = body;
    std::future<LoopbackAnswer> answer = job->done.get_future();
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (state_ != MachineState::Connected)
            return {0, "", "la macchina non è collegata"};
        jobs_.push_back(job);
    }
    wake_.notify_all();
    if (jobFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(jobFd_, &one, sizeof one);
    }
    if (answer.wait_for(std::chrono::duration<double>(timeoutSeconds)) != std::future_status::ready)
        return {0, "", "la macchina non ha risposto in tempo"};
    return answer.get();
}

void RemoteMachine::retryNow()
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        retry_ = true;
    }
    wake_.notify_all();
}

void RemoteMachine::setState(MachineState state, const std::string &message)
{
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (state_ == state && message_ == message)
            return;
        state_ = state;
        message_ = message;
    }
    changed_();
}

bool RemoteMachine::pause(double seconds)
{
    std::unique_lock<std::mutex> lock(mu_);
    wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_ || retry_; });
    retry_ = false;
    return !stopping_;
}

bool RemoteMachine::spawn()
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        for (int fd : {in[0], in[1], out[0], out[1]})
            ::close(fd);
        return false;
    }
    const std::vector<std::string> args = ssh::commandArguments(destination_, ssh::relayCommand());
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    ChildSpawnAttributes attr;
    const int rc = posix_spawnp(&pid_, argv[0], &actions, attr.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    outBuffer_.clear();
    errTail_.clear();
    trouble_.clear();
    // Our ends only: a machine that stops reading or writing never holds this thread.
    fcntl(in_, F_SETFL, O_NONBLOCK);
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    if (rc != 0) {
        pid_ = -1;
        errTail_ = std::string("ssh non si avvia: ") + std::strerror(rc);
        closeFd(in_);
        closeFd(out_);
        closeFd(err_);
        return false;
    }
    return true;
}

int RemoteMachine::endChild(double graceSeconds)
{
    int status = 0;
    if (pid_ <= 0)
        return status;
    // A stop cuts the first grace short, never the one after SIGTERM (ssh tidies up in it).
    const auto exited = [&](double seconds, bool untilStop) {
        const double until = monotonicSeconds() + seconds;
        for (;;) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR))
                return true;
            if (monotonicSeconds() >= until || (untilStop && stopping()))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    if (!exited(graceSeconds, true)) {
        ::kill(pid_, SIGTERM);
        if (!exited(kTermGrace, false)) {
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    pid_ = -1;
    return status;
}

void RemoteMachine::finish(bool helloSeen)
{
    closeFd(in_);
    // ssh closes its output a moment before it exits; its exit status tells a missing service
    // from a failed connection. One this side gave up on gets no time at all.
    const int status = endChild(trouble_.empty() ? kExitGrace : 0);
    // Whatever ssh said last explains the end.
    drainErr();
    closeFd(out_);
    closeFd(err_);
    if (!trouble_.empty()) {
        setState(MachineState::Unreachable, trouble_);
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == ssh::kNotInstalledExit) {
        setState(MachineState::NotInstalled, "");
        return;
    }
    std::string why = ssh::lastErrorLine(errTail_);
    if (why.empty())
        why = helloSeen ? "la connessione si è interrotta" : "la macchina non risponde";
    setState(MachineState::Unreachable, why);
}

void RemoteMachine::drainErr()
{
    // A bounded number of reads: whatever still holds the pipe open may write without end.
    char buf[4096];
    for (int i = 0; err_ >= 0 && i < 16; ++i) {
        const ssize_t got = ::read(err_, buf, sizeof buf);
        if (got > 0) {
            errTail_.append(buf, static_cast<size_t>(got));
            if (errTail_.size() > kErrTail)
                errTail_.erase(0, errTail_.size() - kErrTail);
        } else if (got == 0) {
            closeFd(err_);
        } else if (errno != EINTR) {
            break;
        }
    }
}

RemoteMachine::Wait RemoteMachine::waitFor(int fd, short events, double deadline)
{
    for (;;) {
        if (stopping())
            return Wait::Stopped;
        const double left = deadline - monotonicSeconds();
        if (left <= 0)
            return Wait::Late;
        pollfd fds[3] = {{fd, events, 0}, {stopFd_, POLLIN, 0}, {err_, POLLIN, 0}};
        const nfds_t count = err_ >= 0 ? 3 : 2;
        const int n = poll(fds, count, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
        if (n < 0 && errno != EINTR)
            return Wait::Failed;
        if (n <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            return Wait::Stopped;
        if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            drainErr();
        if (fds[0].revents & (events | POLLHUP | POLLERR))
            return Wait::Ready;
    }
}

bool RemoteMachine::writeAll(const std::string &text, double deadline)
{
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::write(in_, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false; // ssh is gone: its own words say why
        const Wait w = waitFor(in_, POLLOUT, deadline);
        if (w == Wait::Late)
            trouble_ = kNotReading;
        if (w != Wait::Ready)
            return false;
    }
    return true;
}

bool RemoteMachine::readMore(double deadline)
{
    const Wait w = waitFor(out_, POLLIN, deadline);
    if (w == Wait::Late)
        trouble_ = kNotAnswering;
    if (w != Wait::Ready)
        return false;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0)
        outBuffer_.append(buf, static_cast<size_t>(n));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

bool RemoteMachine::readLine(std::string &line, double deadline)
{
    for (;;) {
        const auto nl = outBuffer_.find('\n');
        if (nl != std::string::npos) {
            line = outBuffer_.substr(0, nl);
            outBuffer_.erase(0, nl + 1);
            return true;
        }
        // Every line of the relay is short: a long one is not the relay talking.
        if (outBuffer_.size() > 256) {
            trouble_ = kBadAnswer;
            return false;
        }
        if (!readMore(deadline))
            return false;
    }
}

bool RemoteMachine::readBytes(size_t count, std::string &out, double deadline)
{
    while (outBuffer_.size() < count) {
        if (!readMore(deadline))
            return false;
    }
    out = outBuffer_.substr(0, count);
    outBuffer_.erase(0, count);
    return true;
}

RemoteMachine::Exchange RemoteMachine::exchange(const std::string &method, const std::string &path,
                                                const std::string &body, double timeoutSeconds,
                                                LoopbackAnswer &answer)
{
    const std::string line = json{{"method", method}, {"path", path}, {"body", body}}.dump() + "\n";
    // One deadline for the whole exchange: a machine that reads slowly has less time to answer.
    const double deadline = monotonicSeconds() + timeoutSeconds;
    if (!writeAll(line, deadline))
        return Exchange::Broken;
    std::string head;
    if (!readLine(head, deadline))
        return Exchange::Broken;
    // A notice may come before the answer: the answer may or may not hold that change yet.
    while (notices_ && head == kRelayNotice) {
        noticed_ = true;
        if (!readLine(head, deadline))
            return Exchange::Broken;
    }
    int status = -1;
    unsigned long long length = 0;
    if (std::sscanf(head.c_str(), "%d %llu", &status, &length) != 2 || status < 0) {
        trouble_ = kBadAnswer;
        return Exchange::Broken;
    }
    if (length > kMaxAnswer) {
        trouble_ = kHugeAnswer;
        return Exchange::Broken;
    }
    std::string text;
    if (!readBytes(static_cast<size_t>(length), text, deadline))
        return Exchange::Broken;
    answer.status = status;
    if (status == 0)
        answer.error = text.substr(0, kMaxRemoteError);
    else
        answer.body = std::move(text);
    return Exchange::Ok;
}

RemoteMachine::Exchange RemoteMachine::watchNotices()
{
    LoopbackAnswer a;
    if (exchange("WATCH", "/live", "", kAnswerWithin, a) == Exchange::Broken)
        return Exchange::Broken;
    // Only the relay's own words turn them on; an older relay (or anything else) leaves the poll.
    notices_ = a.status == 200 && a.body == kRelayWatching;
    return Exchange::Ok;
}

bool RemoteMachine::idle(double until)
{
    if (!notices_) {
        std::unique_lock<std::mutex> lock(mu_);
        wake_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, until - monotonicSeconds())),
                       [this] { return stopping_ || !jobs_.empty(); });
        return true;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_ || !jobs_.empty())
                return true;
        }
        const double left = until - monotonicSeconds();
        if (left <= 0)
            return true;
        pollfd fds[4] = {{out_, POLLIN, 0}, {jobFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {err_, POLLIN, 0}};
        const nfds_t count = err_ >= 0 ? 4 : 3;
        const int n = poll(fds, count, static_cast<int>(left * 1000) + 1);
        if (n < 0 && errno != EINTR)
            return false;
        if (n <= 0)
            continue;
        if (fds[1].revents & POLLIN) {
            uint64_t count8 = 0;
            (void)!::read(jobFd_, &count8, sizeof count8);
        }
        if (fds[2].revents & POLLIN)
            return true;
        if (count == 4 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR)))
            drainErr();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t got = ::read(out_, buf, sizeof buf);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            if (got > 0)
                outBuffer_.append(buf, static_cast<size_t>(got));
            // Between answers the relay says nothing but notices.
            for (size_t nl; (nl = outBuffer_.find('\n')) != std::string::npos;) {
                if (outBuffer_.compare(0, nl, kRelayNotice) != 0) {
                    trouble_ = kBadAnswer;
                    return false;
                }
                outBuffer_.erase(0, nl + 1);
                noticed_ = true;
            }
            if (outBuffer_.size() > 256) {
                trouble_ = kBadAnswer;
                return false;
            }
            if (noticed_)
                return true;
        }
    }
}

RemoteMachine::Exchange RemoteMachine::pollState()
{
    // A notice from here on is about a change this answer may not hold yet.
    noticed_ = false;
    LoopbackAnswer a;
    if (exchange("GET", "/api/state", "", kAnswerWithin, a) == Exchange::Broken)
        return Exchange::Broken;
    if (a.status != 200) {
        // ssh works, the service there does not: keep the link and the last copy, and say so.
        setState(MachineState::Unreachable,
                 "il servizio su quella macchina non risponde" + (a.error.empty() ? "" : " (" + a.error + ")"));
        return Exchange::Ok;
    }
    // Read here, outside every lock: readers only ever swap in the result.
    RemoteAnswer answer = readRemoteState(a.body, destination_.text, wallSeconds());
    a.body.clear();
    if (!answer.ok) {
        // The link stays: the next answer may well be a good one. The last good copy stays too.
        setState(MachineState::Unreachable, answer.problem);
        return Exchange::Ok;
    }
    auto sessions = std::make_shared<const json>(std::move(answer.sessions));
    auto windows = std::make_shared<const json>(std::move(answer.windows));
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The same copy again changes nothing a reader sees.
        if (state_ == MachineState::Connected && sessions_ && windows_ && *sessions_ == *sessions
            && *windows_ == *windows)
            return Exchange::Ok;
        sessions_ = std::move(sessions);
        windows_ = std::move(windows);
        state_ = MachineState::Connected;
        message_.clear();
    }
    changed_();
    return Exchange::Ok;
}

void RemoteMachine::run()
{
    double pauseFor = kFirstPause;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_)
                break;
        }
        bool helloSeen = false;
        if (spawn()) {
            std::string hello;
            helloSeen = readLine(hello, monotonicSeconds() + kHelloWithin) && hello == kRelayHello;
            notices_ = false;
            if (helloSeen && pollState() == Exchange::Ok && watchNotices() == Exchange::Ok) {
                pauseFor = kFirstPause;
                double lastPoll = monotonicSeconds();
                double nextPoll = lastPoll + pollEvery();
                for (;;) {
                    // A notice brings the poll forward, no sooner than the spacing allows.
                    const double due = noticed_ ? std::min(nextPoll, lastPoll + kNoticePollSpacing) : nextPoll;
                    if (!idle(due))
                        break;
                    std::shared_ptr<Job> job;
                    {
                        std::lock_guard<std::mutex> lock(mu_);
                        if (stopping_)
                            break;
                        if (!jobs_.empty()) {
                            job = jobs_.front();
                            jobs_.pop_front();
                        }
                    }
                    if (!job) {
                        const double now = monotonicSeconds();
                        if (now < (noticed_ ? std::min(nextPoll, lastPoll + kNoticePollSpacing) : nextPoll))
                            continue;
                        if (pollState() == Exchange::Broken)
                            break;
                        lastPoll = now;
                        nextPoll = monotonicSeconds() + pollEvery();
                        continue;
                    }
                    LoopbackAnswer a;
                    const double wait = job->path == "/api/limits/refresh" ? 25 : kAnswerWithin;
                    const bool ok = exchange(job->method, job->path, job->body, wait, a) == Exchange::Ok
                                    && pollState() == Exchange::Ok;
                    job->done.set_value(ok ? a : LoopbackAnswer{0, "", "la connessione si è interrotta"});
                    if (!ok)
                        break;
                    lastPoll = monotonicSeconds();
                    nextPoll = lastPoll + pollEvery();
                }
            }
        }
        finish(helloSeen);
        // Requests that were waiting have no connection left to go on.
        std::deque<std::shared_ptr<Job>> orphans;
        {
            std::lock_guard<std::mutex> lock(mu_);
            orphans.swap(jobs_);
        }
        for (auto &job : orphans)
            job->done.set_value({0, "", "la connessione si è interrotta"});
        if (!pause(pauseFor))
            break;
        pauseFor = std::min(pauseFor * 2, kLongestPause);
    }
}

} // namespace varnel::service
