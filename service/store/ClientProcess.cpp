/*
 * Finds the process behind a hook command and later tells whether it still runs, all from /proc.
 * The hook side walks up its ancestors and records pid, start time and pid namespace; the record
 * travels as JSON, and the liveness check compares it with a fresh stat text. Both sides use the
 * same reader and parser, so their start times compare directly. Nothing is cached between calls,
 * and errno tells a vanished process from an unreadable one.
 */
#include "store/ClientProcess.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::service {

namespace {

// Claude Code starts each hook through a shell; some shells exec the command, some stay between.
bool isShell(const std::string &comm)
{
    static const char *const shells[] = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish",
                                         "busybox"};
    for (const char *s : shells)
        if (comm == s)
            return true;
    return false;
}

} // namespace

// On failure errno is part of the result: livenessOf takes ENOENT or ESRCH as proof that the
// process is gone, so no stale value may be left there.
bool readProcStat(int64_t pid, ProcStat &out)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    // close may overwrite errno, so the read's error is saved first; ESRCH can turn up here when
    // the process ends between open and read.
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (n > 0 && parseProcStat(std::string(buf, static_cast<size_t>(n)), out))
        return true;
    // An empty or unparsable text has no errno of its own; EIO makes livenessOf answer Unknown,
    // not Gone.
    errno = readError ? readError : EIO;
    return false;
}

bool parseProcStat(const std::string &text, ProcStat &out)
{
    // "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    //  stime cutime cstime priority nice threads itrealvalue starttime ..."; comm may hold spaces
    // and parentheses, so the fields are counted from the last ')'.
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    out.comm = text.substr(open + 1, close - open - 1);
    size_t i = close + 1;
    // Counting goes on from the comm, so the first value after the last ')' is field 3: "42 (a) b)
    // S 1 7" gives comm "a) b", state S, ppid 1 and pgrp 7.
    int field = 2; // the comm's
    std::string ppid, start, pgrp, tty, tpgid;
    while (i < text.size() && field < 22) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        const size_t end = text.find(' ', i);
        const std::string value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
        ++field;
        if (field == 3)
            out.state = value.empty() ? '?' : value[0];
        else if (field == 4)
            ppid = value;
        else if (field == 5)
            pgrp = value;
        else if (field == 7)
            tty = value;
        else if (field == 8)
            tpgid = value;
        else if (field == 22)
            start = value;
        if (end == std::string::npos)
            break;
        i = end;
    }
    if (ppid.empty() || start.empty())
        return false;
    char *endp = nullptr;
    out.ppid = std::strtoll(ppid.c_str(), &endp, 10);
    if (*endp)
        return false;
    out.start = std::strtoull(start.c_str(), &endp, 10);
    // When the text stops at field 22, its closing newline is still attached to this value.
    if (*endp && *endp != '\n')
        return false;
    out.pgrp = std::strtoll(pgrp.c_str(), nullptr, 10);
    out.ttyNr = std::strtoull(tty.c_str(), nullptr, 10);
    out.tpgid = tpgid.empty() ? -1 : std::strtoll(tpgid.c_str(), nullptr, 10);
    return out.start > 0;
}

nlohmann::json clientProcessJson(const ClientProcess &p)
{
    if (!p.known())
        return nullptr;
    return {{"pid", p.pid}, {"start", p.start}, {"ns", p.pidNs}};
}

ClientProcess clientProcessFromJson(const nlohmann::json &j)
{
    if (!j.is_object())
        return {};
    const auto whole = [&j](const char *key) -> uint64_t {
        const auto it = j.find(key);
        return it != j.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
    };
    const uint64_t pid = whole("pid");
    if (pid == 0 || pid >= (1ULL << 31))
        return {};
    return {static_cast<int64_t>(pid), whole("start"), whole("ns")};
}

uint64_t ownPidNamespace()
{
    struct stat st {};
    if (::stat("/proc/self/ns/pid", &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_ino);
}

ClientProcess clientOfThisCommand()
{
    int64_t pid = getppid();
    for (int depth = 0; depth < 4 && pid > 1; ++depth) {
        ProcStat s;
        if (!readProcStat(pid, s))
            return {};
        // With client, sh, hook command in a row, the first round sees sh and moves to its parent,
        // the second returns the client. A shell whose parent is pid 1 or 0 is returned itself;
        // four shells in a row give unknown.
        if (!isShell(s.comm) || s.ppid <= 1)
            return {pid, s.start, ownPidNamespace()};
        pid = s.ppid;
    }
    return {};
}

ProcessLiveness livenessOf(const ClientProcess &p)
{
    if (!p.known())
        return ProcessLiveness::Unknown;
    const uint64_t ns = ownPidNamespace();
    if (ns == 0 || p.pidNs != ns)
        return ProcessLiveness::Unknown;
    ProcStat s;
    if (!readProcStat(p.pid, s))
        return errno == ENOENT || errno == ESRCH ? ProcessLiveness::Gone : ProcessLiveness::Unknown;
    // A zombie has ended; only its parent has not looked yet.
    return s.start == p.start && s.state != 'Z' ? ProcessLiveness::Alive : ProcessLiveness::Gone;
}

bool currentStat(const ClientProcess &p, ProcStat &out)
{
    if (livenessOf(p) != ProcessLiveness::Alive)
        return false;
    // The process may have ended and its id been reused since livenessOf looked, so start and
    // state are checked again on the very data handed out. `out` may be filled even when the
    // answer is false.
    return readProcStat(p.pid, out) && out.start == p.start && out.state != 'Z';
}

} // namespace varnel::service
