#pragma once
// One machine the user watches over ssh. A thread of its own keeps one `ssh` child running the
// relay there (see Relay.h), polls the service there through it every 2 s, carries the user's
// marks, hides and limits refreshes to it, and when the connection fails tries again with a
// growing pause. Where the relay there passes on the service's change notices, a change there is
// polled at once (the 2 s poll stays, for a relay without them). Readers only ever take the last copy, so a slow or dead machine never holds up
// an answer about this one.
#include "http/LoopbackHttp.h"
#include "machines/MachineMerge.h"
#include "SshDestination.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace varnel::service {

class RemoteMachine {
public:
    // `changed` is called (on the machine's thread) whenever its copy or state changes.
    RemoteMachine(ssh::Destination destination, std::function<void()> changed);
    ~RemoteMachine();
    RemoteMachine(const RemoteMachine &) = delete;
    RemoteMachine &operator=(const RemoteMachine &) = delete;

    const std::string &name() const { return destination_.text; }
    MachineCopy copy() const;
    // Carries one request to the service there and waits at most `timeoutSeconds` for its answer;
    // a write is followed by a fresh copy of the state before it returns, so the next state
    // answer here already shows its effect. Status 0 when the machine is not connected.
    LoopbackAnswer call(const std::string &method, const std::string &path, const std::string &body,
                        double timeoutSeconds);
    // Ends a pause between tries: the user just installed the service there, or asked again.
    void retryNow();
    // Tells the thread to end, whatever it waits for (the other side included), without waiting
    // for it; the destructor then only joins. Lets many machines end at once.
    void stop();

private:
    struct Job {
        std::string method, path, body;
        std::promise<LoopbackAnswer> done;
    };
    enum class Exchange { Ok, Broken };

    enum class Wait { Ready, Late, Stopped, Failed };

    void run();
    bool spawn();
    // Ends the ssh child and tells why the connection is over.
    void finish(bool helloSeen);
    // Ends the ssh child by its pid: a grace of `graceSeconds` for it to exit by itself, then
    // SIGTERM, then SIGKILL; the exit status, when it exited.
    int endChild(double graceSeconds);
    // Reads what standard output has (waiting for it); false at its end or the deadline.
    bool readMore(double deadline);
    bool readLine(std::string &line, double deadline);
    bool readBytes(size_t n, std::string &out, double deadline);
    // Writes all of `text` to ssh's standard input by the deadline.
    bool writeAll(const std::string &text, double deadline);
    // Waits until `fd` is ready for `events`, collecting standard error meanwhile; a stop ends
    // the wait at once.
    Wait waitFor(int fd, short events, double deadline);
    void drainErr();
    bool stopping() const;
    Exchange exchange(const std::string &method, const std::string &path, const std::string &body,
                      double timeoutSeconds, LoopbackAnswer &answer);
    Exchange pollState();
    // Asks the relay for the notices of the service there (an older relay has none).
    Exchange watchNotices();
    // Between requests: waits until the next poll is due, a request or a stop comes, or the
    // relay says that the service there changed. False when the connection broke meanwhile.
    bool idle(double until);
    void setState(MachineState state, const std::string &message);
    // Sleeps until the deadline, a retry or the end; false at the end.
    bool pause(double seconds);

    const ssh::Destination destination_;
    const std::function<void()> changed_;

    mutable std::mutex mu_;
    std::condition_variable wake_;
    MachineState state_ = MachineState::Connecting;
    std::string message_;
    std::shared_ptr<const nlohmann::json> sessions_, windows_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool retry_ = false;
    bool stopping_ = false;
    // Written once by stop(): wakes the thread out of any wait on ssh's pipes.
    int stopFd_ = -1;
    // Written for every request handed to the thread, so a wait on ssh's pipes ends for it.
    int jobFd_ = -1;

    // The ssh child and its pipes; touched only by the machine's thread.
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string outBuffer_, errTail_;
    // Why this side ended the connection (the other side did not read or answer in time, or
    // answered what no relay says); empty when it ended by itself.
    std::string trouble_;
    // The relay tells of the changes there; one was told since the last poll began.
    bool notices_ = false;
    bool noticed_ = false;

    std::thread thread_;
};

} // namespace varnel::service
