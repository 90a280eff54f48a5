#pragma once
// Another local account, played by `nobody`: the tests run as root, so a forked child can drop to
// it. Where that is not possible (not root, no such account) the callers skip with the reason.
#include "ServiceHarness.h"

#include <cerrno>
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

// A child process as the other account listening on the loopback address `where` with `port`
// (as a stranger waiting there for this user's browser would) until this object ends it (by its
// pid).
class OtherAccountListener {
public:
    OtherAccountListener(int port, Loopback where);
    ~OtherAccountListener();
    OtherAccountListener(const OtherAccountListener &) = delete;
    OtherAccountListener &operator=(const OtherAccountListener &) = delete;
    // 0 while it listens, else the errno its socket, bind or listen failed with.
    int error() const { return error_; }

private:
    pid_t pid_ = -1;
    int error_ = EINVAL;
};

} // namespace varnel::test
