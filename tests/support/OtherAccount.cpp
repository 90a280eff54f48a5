/*
 * Forks children that drop from root to the account nobody and carries what they do back to the
 * parent over a pipe. A child never returns into the caller's code: it leaves through _exit or
 * runs until it is killed. The parent closes its copy of the write end, so end of file on the pipe
 * means that the child is gone. One-shot work is read to that end and then waited for, while the
 * long-lived children belong to objects whose destructors kill and reap them. The listener's
 * counts move only when an accessor drains the pipe.
 */
#include "OtherAccount.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varnel::test {

namespace {

// The zero defaults are root's ids, so the values stand for the other account only after
// findNobody() returned true.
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
    // The order matters: groups and gid can be changed only while the process is still root, so
    // the uid goes last. Setting the real, effective and saved ids together leaves no root id to
    // switch back to.
    return findNobody(a) && setgroups(0, nullptr) == 0 && setresgid(a.gid, a.gid, a.gid) == 0
           && setresuid(a.uid, a.uid, a.uid) == 0 && geteuid() == a.uid;
}

std::string readPipe(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    // Runs until every write end is closed. A read interrupted by a signal is repeated; another
    // error ends the loop with what has arrived so far.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
    return out;
}

// Opens a connection to 127.0.0.1:port; -1 when refused.
int openLoopback(int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return s;
    if (s >= 0)
        ::close(s);
    return -1;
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
    // Stays 0, which is root's uid, when the lookup fails.
    Account a;
    findNobody(a);
    return a.uid;
}

// The child works on a copy of the parent's memory, so only the returned string comes back; other
// changes made by `work` are lost. A failed pipe or fork gives an empty string.
std::string runAsOtherAccount(const std::function<std::string()> &work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        // If the drop fails, `work` does not run as root; the caller gets this text in place of a
        // result.
        const std::string out = becomeOther() ? work() : std::string("cannot become nobody");
        (void)!::write(fds[1], out.data(), out.size());
        // Skips the exit handlers and static destructors the child inherited from the test
        // process.
        _exit(0);
    }
    ::close(fds[1]);
    // Read before waiting: a child whose output exceeds the pipe's capacity blocks in write until
    // someone reads, and waitpid first would then never return.
    std::string out = readPipe(fds[0]);
    ::close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return out;
}


// Blocks until the child has made its attempts and reported how many succeeded. With a count of 50
// and the 21st refused, the child writes "20" and held_ becomes 20.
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
            // Each held connection costs a descriptor. An unprivileged process may raise its soft
            // limit as far as the hard one, which makes room for larger counts.
            lim.rlim_cur = lim.rlim_max;
            setrlimit(RLIMIT_NOFILE, &lim);
            std::vector<int> held;
            for (int i = 0; i < count; ++i) {
                const int s = openLoopback(port);
                if (s < 0)
                    break;
                // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would
                // end the child and drop all the connections it holds.
                if (!opening.empty())
                    (void)!::send(s, opening.data(), opening.size(), MSG_NOSIGNAL);
                held.push_back(s);
            }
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
    // The digits arrive in one small write, so one read gets them. The spared byte keeps the
    // terminating zero for atoi, and end of file after a failed fork counts as 0.
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    held_ = n > 0 ? std::atoi(buf) : 0;
}

OtherAccountConnections::~OtherAccountConnections()
{
    // pid_ is -1 when no child was started, and kill(-1) would signal every process the caller may
    // signal.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

OtherAccountListener::OtherAccountListener(int port, std::string answer, bool v6)
{
    // The child tells what happens as records on one pipe: "L" listening, "F<errno>" failed,
    // "A" a connection accepted, "D<n>\n<bytes>" received bytes, "C" that connection done with.
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = errno;
        failure_ = "no pipe";
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        const int out = fds[1];
        // Blocks once the pipe is full, so a child with much to report waits for the test to drain
        // it.
        const auto say = [out](const std::string &record) { (void)!::write(out, record.data(), record.size()); };
        if (!becomeOther()) {
            // Whichever step of the drop failed, the parent sees EPERM.
            say("F" + std::to_string(EPERM) + "\n");
            _exit(0);
        }
        const int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Lets bind succeed while old connections of an earlier listener on this port are still in
        // TIME_WAIT.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int bound = -1;
        if (v6) {
            setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            sockaddr_in6 addr {};
            addr.sin6_family = AF_INET6;
            addr.sin6_addr = in6addr_loopback;
            addr.sin6_port = htons(static_cast<uint16_t>(port));
            bound = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        } else {
            sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(port));
            bound = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        }
        if (s < 0 || bound != 0 || listen(s, 16) != 0) {
            // For a port already in use, bind sets EADDRINUSE, 98 on Linux, and the record is
            // "F98\n".
            say("F" + std::to_string(errno) + "\n");
            _exit(0);
        }
        say("L\n");
        for (;;) {
            // Connections are served one at a time; later ones wait in the backlog until the
            // current one is done with.
            const int c = accept(s, nullptr, nullptr);
            if (c < 0)
                continue;
            say("A\n");
            // Whatever arrives within a moment is recorded; the canned answer goes back at once,
            // so a client that sends nothing before reading still gets it.
            (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            char buf[4096];
            for (;;) {
                pollfd p {c, POLLIN, 0};
                // The second counts from the last piece received, not from the start of the
                // connection.
                if (poll(&p, 1, 1000) <= 0)
                    break;
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                // The length in front lets the bytes contain newlines or record letters: "hello"
                // travels as "D5\nhello".
                say("D" + std::to_string(n) + "\n" + std::string(buf, static_cast<size_t>(n)));
            }
            ::close(c);
            say("C\n");
        }
    }
    ::close(fds[1]);
    events_ = fds[0];
    // Wait for its first word: listening, or why not.
    char first = 0;
    // After "F98\n" the loop gathers "98" for error_. End of file without a word, as after a
    // failed fork, leaves the code empty and is reported as EINVAL.
    if (::read(events_, &first, 1) != 1 || first != 'L') {
        std::string code;
        char c;
        while (::read(events_, &c, 1) == 1 && c != '\n')
            code += c;
        error_ = code.empty() ? EINVAL : std::atoi(code.c_str());
        failure_ = std::strerror(error_);
        return;
    }
    char nl;
    (void)!::read(events_, &nl, 1);
    // Only now, because the wait above needs blocking reads, while drain() must return as soon as
    // the pipe is empty. The newline of "L\n" is already consumed, so drain() starts at a record
    // boundary.
    fcntl(events_, F_SETFL, O_NONBLOCK);
}

OtherAccountListener::~OtherAccountListener()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (events_ >= 0)
        ::close(events_);
}

void OtherAccountListener::drain()
{
    if (events_ < 0)
        return;
    char buf[8192];
    ssize_t n;
    std::string &in = pending_; // records may arrive in pieces
    while ((n = ::read(events_, buf, sizeof buf)) > 0)
        in.append(buf, static_cast<size_t>(n));
    // Takes whole records off the front; an incomplete one stays in pending_ for the next call.
    for (;;) {
        if (in.empty())
            break;
        if ((in[0] == 'A' || in[0] == 'C') && in.size() >= 2) {
            ++(in[0] == 'A' ? accepted_ : closed_);
            in.erase(0, 2);
            continue;
        }
        const auto nl = in.find('\n');
        if (in[0] != 'D' || nl == std::string::npos)
            break;
        // For "D5\nhello" nl is 2 and len is 5, so the record takes 8 bytes. With only "D5\nhel"
        // there, 6 is less than 8 and it waits.
        const size_t len = std::stoul(in.substr(1, nl - 1));
        if (in.size() < nl + 1 + len)
            break;
        received_ += in.substr(nl + 1, len);
        in.erase(0, nl + 1 + len);
    }
}

int OtherAccountListener::accepted()
{
    drain();
    return accepted_;
}

int OtherAccountListener::closed()
{
    drain();
    return closed_;
}

// The bytes of all connections are joined in order of arrival, with nothing between them.
std::string OtherAccountListener::received()
{
    drain();
    return received_;
}

} // namespace varnel::test
