#pragma once
// Another local account, played by `nobody`: the tests run as root, so a forked child can drop to
// it. Where that is not possible (not root, no such account) the callers skip with the reason.
#include <functional>
#include <string>
#include <sys/types.h>

namespace varnel::test {

// Why another account cannot be played here, or empty when it can.
std::string otherAccountUnavailable();
uid_t otherUid();

// Runs `work` in a child process as the other account and returns what it returned.
std::string runAsOtherAccount(const std::function<std::string()> &work);

// A child process as the other account holding `count` connections to the port open, idle or
// with the bytes of `opening` sent on each, until this object ends it (by its pid).
class OtherAccountConnections {
public:
    OtherAccountConnections(int port, int count, const std::string &opening = {});
    ~OtherAccountConnections();
    OtherAccountConnections(const OtherAccountConnections &) = delete;
    OtherAccountConnections &operator=(const OtherAccountConnections &) = delete;
    // How many connections the child opened (and holds).
    int held() const { return held_; }

private:
    pid_t pid_ = -1;
    int held_ = 0;
};

// A child process as the other account listening on the loopback address (127.0.0.1, or ::1 when
// `v6`) and `port`, as a stranger would while the service is not running: it answers every
// connection with `answer` (an HTTP exchange's bytes) and passes on all it received, until this
// object ends it (by its pid).
class OtherAccountListener {
public:
    OtherAccountListener(int port, std::string answer, bool v6 = false);
    ~OtherAccountListener();
    OtherAccountListener(const OtherAccountListener &) = delete;
    OtherAccountListener &operator=(const OtherAccountListener &) = delete;
    // Whether it listens (empty), or why not; and the errno of that (0 while it listens).
    const std::string &failure() const { return failure_; }
    int error() const { return error_; }
    // How many connections it accepted and has done with, and what they sent, so far. A connection
    // is done with once its client closed it or stayed silent for a second.
    int accepted();
    int closed();
    std::string received();

private:
    void drain();
    pid_t pid_ = -1;
    int events_ = -1;
    int accepted_ = 0;
    int closed_ = 0;
    std::string received_;
    std::string pending_;
    std::string failure_;
    int error_ = 0;
};

} // namespace varnel::test
