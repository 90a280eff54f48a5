/*
 * Plays a second local user by forking children that drop from root to nobody and report back over
 * a pipe. One kind of child runs a callable once and returns its string; the two long-lived kinds
 * open connections or a listening socket, report how that went, then sleep so their sockets stay
 * open. The parent blocks on the pipe until the report arrives, so a constructed object already
 * knows its outcome. Ending the child is what releases its sockets.
 */
#include "OtherAccount.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varnel::test {

namespace {

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
};

bool findNobody(Account &a)
{
    const passwd *pw = getpwnam("nobody");
    if (!pw)
        return false;
    a.uid = pw->pw_uid;
    a.gid = pw->pw_gid;
    return true;
}

// In a forked child: becomes the other account for good. False if that did not work.
bool becomeOther()
{
    Account a;
    // The order matters: changing groups and gid needs root, so the uid goes last. Setting the
    // real, effective and saved ids together leaves no way back, and the chain stops at the first
    // step that fails.
    return findNobody(a) && setgroups(0, nullptr) == 0 && setresgid(a.gid, a.gid, a.gid) == 0
           && setresuid(a.uid, a.uid, a.uid) == 0 && geteuid() == a.uid;
}

std::string readPipe(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    // End of file comes only once no process holds the write end, so callers close their own copy
    // first. An interrupted read is retried; another error ends the loop with what was gathered.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    return out;
}

} // namespace

std::string otherAccountUnavailable()
{
    Account a;
    if (geteuid() != 0)
        return "playing another account needs root (to drop to nobody)";
    if (!findNobody(a))
        return "this machine has no account named nobody";
    return {};
}

uid_t otherUid()
{
    Account a;
    findNobody(a);
    return a.uid;
}

std::string runAsOtherAccount(const std::function<std::string()> &work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string out = becomeOther() ? work() : std::string("cannot become nobody");
        (void)!::write(fds[1], out.data(), out.size());
        // Leaves without the exit handlers and stdio flushing inherited from the test runner,
        // which would otherwise run twice.
        _exit(0);
    }
    ::close(fds[1]);
    // Reading comes before waiting: output larger than the pipe's buffer would block the child,
    // and a parent already in waitpid would never drain it.
    std::string out = readPipe(fds[0]);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return out;
}

OtherAccountConnections::OtherAccountConnections(int port, int count, const std::string &opening)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        int opened = 0;
        if (becomeOther()) {
            rlimit lim {};
            getrlimit(RLIMIT_NOFILE, &lim);
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
            std::vector<int> held;
            for (int i = 0; i < count; ++i) {
                const int s = connectLoopback(port);
                if (s < 0)
                    break;
                if (!opening.empty())
                    (void)!::send(s, opening.data(), opening.size(), MSG_NOSIGNAL);
                held.push_back(s);
            }
            // The first failed connect ends the loop, so this may be below count, and it stays 0
            // when the account change failed.
            opened = static_cast<int>(held.size());
        }
        const std::string n = std::to_string(opened);
        (void)!::write(fds[1], n.data(), n.size());
        ::close(fds[1]);
        for (;;)
            pause(); // holds them until ended
    }
    ::close(fds[1]);
    char buf[32] = {0};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    held_ = n > 0 ? std::atoi(buf) : 0;
}

OtherAccountConnections::~OtherAccountConnections()
{
    // Without this guard a pid of -1 would make kill signal every process it may reach. Waiting
    // afterwards reaps the child.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

OtherAccountListener::OtherAccountListener(int port, Loopback where)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        int err = EPERM;
        if (becomeOther()) {
            const bool v6 = where == Loopback::V6;
            const int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr {};
            sockaddr_in6 addr6 {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr6.sin6_family = AF_INET6;
            addr6.sin6_addr = in6addr_loopback;
            addr6.sin6_port = htons(static_cast<uint16_t>(port));
            const int one = 1;
            if (v6 && s >= 0)
                setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            const bool ok = s >= 0
                            && (v6 ? bind(s, reinterpret_cast<sockaddr *>(&addr6), sizeof addr6)
                                   : bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr)) == 0
                            && listen(s, 16) == 0;
            // The chain stops at the first failing call, so errno is still that call's. EPERM
            // remains if the account change failed.
            err = ok ? 0 : errno;
        }
        (void)!::write(fds[1], &err, sizeof err);
        ::close(fds[1]);
        for (;;)
            pause(); // holds the address until ended
    }
    ::close(fds[1]);
    int err = EINVAL;
    if (pid_ > 0 && ::read(fds[0], &err, sizeof err) == static_cast<ssize_t>(sizeof err))
        error_ = err;
    ::close(fds[0]);
}

OtherAccountListener::~OtherAccountListener()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

} // namespace varnel::test
