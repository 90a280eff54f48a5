#include "store/Spool.h"

#include "Clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace varnel::service {

namespace {

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Takes a shared lock, retrying until the deadline; the service holds the exclusive lock only
// for the moment it takes to empty the file.
bool lockShared(int fd, double deadline)
{
    for (;;) {
        if (flock(fd, LOCK_SH | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (monotonicSeconds() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

std::string headerLine(int64_t generation)
{
    return "{\"spool\":" + std::to_string(generation) + "}\n";
}

// The generation in a header line, or -1 when the text does not start with one.
int64_t parseHeader(const std::string &text, size_t &length)
{
    static const std::string prefix = "{\"spool\":";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const auto end = text.find("}\n", prefix.size());
    if (end == std::string::npos)
        return -1;
    int64_t g = 0;
    for (size_t i = prefix.size(); i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        g = g * 10 + (text[i] - '0');
    }
    length = end + 2;
    return g;
}

// Appends the complete lines of `buffer` (empty ones skipped) to `lines` and returns how many
// bytes they took; a last line without its newline is left for later.
size_t takeWholeLines(const std::string &buffer, std::vector<std::string> &lines)
{
    size_t start = 0;
    for (;;) {
        const auto nl = buffer.find('\n', start);
        if (nl == std::string::npos)
            return start;
        if (nl > start)
            lines.emplace_back(buffer, start, nl - start);
        start = nl + 1;
    }
}

} // namespace

AppendResult appendToSpool(const Paths &paths, const std::string &line, bool droppable,
                           double deadline)
{
    if (paths.spoolFile.empty() || !makeDirectories(paths.spoolDir, 0700) || !isOwnFolder(paths.spoolDir))
        return AppendResult::Failed;
    std::string record = line;
    record += '\n';

    // Never appended through a link: a spool file planted as one goes unused (the line goes to a
    // side file, and the service replaces the link with a file of its own).
    const int fd = ::open(paths.spoolFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return AppendResult::Failed;
    }
    if (fd >= 0 && (st.st_size >= kSpoolHardCap || (droppable && st.st_size >= kSpoolSoftCap))) {
        ::close(fd);
        return AppendResult::Dropped;
    }
    if (fd >= 0 && lockShared(fd, deadline)) {
        const bool ok = writeAll(fd, record.data(), record.size());
        ::close(fd); // also releases the lock
        return ok ? AppendResult::Written : AppendResult::Failed;
    }
    if (fd >= 0)
        ::close(fd);
    else if (errno != ELOOP)
        return AppendResult::Failed;
    if (droppable)
        return AppendResult::Dropped;

    // The service holds the spool longer than we may wait: leave the line beside it.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    char name[64];
    std::snprintf(name, sizeof name, "/late-%020lld-%010d.jsonl", static_cast<long long>(ns),
                  static_cast<int>(getpid()));
    // Written under a name the service ignores, then renamed: it never sees a half-written file.
    const std::string late = paths.spoolDir + name;
    const std::string partial = paths.spoolDir + "/." + (name + 1) + ".part";
    const int lfd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lfd < 0)
        return AppendResult::Failed;
    bool ok = writeAll(lfd, record.data(), record.size());
    ::close(lfd);
    ok = ok && std::rename(partial.c_str(), late.c_str()) == 0;
    if (!ok)
        ::unlink(partial.c_str());
    return ok ? AppendResult::WrittenLate : AppendResult::Failed;
}

SpoolReader::SpoolReader(Paths paths, SpoolPosition committed)
    : paths_(std::move(paths)), pos_(committed)
{
}

SpoolReader::~SpoolReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int64_t SpoolReader::newGeneration()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool SpoolReader::ensureOpen()
{
    if (fd_ >= 0)
        return true;
    if (!makeDirectories(paths_.spoolDir, 0700) || !isOwnFolder(paths_.spoolDir))
        return false;
    // The spool is emptied with ftruncate: a link planted in its place is removed, never followed.
    if (isLink(paths_.spoolFile))
        ::unlink(paths_.spoolFile.c_str());
    fd_ = ::open(paths_.spoolFile.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
    }
    return fd_ >= 0;
}

bool SpoolReader::lockExclusive()
{
    for (;;) {
        if (flock(fd_, LOCK_EX) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void SpoolReader::unlock()
{
    flock(fd_, LOCK_UN);
}

std::vector<std::string> SpoolReader::readNew(SpoolPosition &next)
{
    std::vector<std::string> lines;
    next = pos_;
    if (!ensureOpen())
        return lines;
    struct stat st {};
    if (fstat(fd_, &st) != 0)
        return lines;
    // Someone removed or replaced the file: follow the path, where the commands write.
    struct stat onDisk {};
    if (stat(paths_.spoolFile.c_str(), &onDisk) != 0 || onDisk.st_ino != st.st_ino
        || onDisk.st_dev != st.st_dev) {
        ::close(fd_);
        fd_ = -1;
        positioned_ = false;
        if (!ensureOpen() || fstat(fd_, &st) != 0)
            return lines;
    }
    const int64_t size = st.st_size;

    if (!positioned_ || size < pos_.offset) {
        // First read, or the file was emptied behind our back: find out where to resume from
        // the header. A different generation means everything in the file is new to us.
        std::string head(64, '\0');
        const ssize_t n = pread(fd_, head.data(), head.size(), 0);
        head.resize(n > 0 ? static_cast<size_t>(n) : 0);
        size_t headerLength = 0;
        const int64_t generation = parseHeader(head, headerLength);
        const int64_t fileGeneration = generation >= 0 ? generation : 0;
        if (fileGeneration != pos_.generation || size < pos_.offset
            || pos_.offset < static_cast<int64_t>(headerLength)) {
            next.generation = fileGeneration;
            next.offset = static_cast<int64_t>(headerLength);
        }
        positioned_ = true;
    }
    if (size <= next.offset)
        return lines;

    std::string buffer(static_cast<size_t>(size - next.offset), '\0');
    size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = pread(fd_, buffer.data() + got, buffer.size() - got,
                                next.offset + static_cast<int64_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    buffer.resize(got);
    // Only whole lines: a writer may be in the middle of its write.
    next.offset += static_cast<int64_t>(takeWholeLines(buffer, lines));
    return lines;
}

bool SpoolReader::wantsRotation() const
{
    return fd_ >= 0 && pos_.offset >= kSpoolRotateAt;
}

bool SpoolReader::restart(int64_t generation, SpoolPosition &fresh)
{
    if (ftruncate(fd_, 0) != 0)
        return false;
    const std::string header = headerLine(generation);
    if (!writeAll(fd_, header.data(), header.size()))
        return false;
    fresh = {generation, static_cast<int64_t>(header.size())};
    pos_ = fresh;
    return true;
}

std::vector<std::string> SpoolReader::lateFiles() const
{
    std::vector<std::string> files;
    DIR *dir = opendir(paths_.spoolDir.c_str());
    if (!dir)
        return files;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind("late-", 0) == 0 && name.size() > 6
            && name.compare(name.size() - 6, 6, ".jsonl") == 0)
            files.push_back(paths_.spoolDir + "/" + name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

void SpoolReader::removeStalePartials(double now) const
{
    DIR *dir = opendir(paths_.spoolDir.c_str());
    if (!dir)
        return;
    std::vector<std::string> stale;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(".late-", 0) != 0)
            continue;
        const std::string path = paths_.spoolDir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && now - static_cast<double>(st.st_mtime) > 60)
            stale.push_back(path);
    }
    closedir(dir);
    for (const auto &path : stale)
        ::unlink(path.c_str());
}

std::vector<std::string> SpoolReader::readLines(const std::string &file)
{
    std::vector<std::string> lines;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return lines;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return lines;
    }
    std::string buffer;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        if (buffer.size() > static_cast<size_t>(kSpoolHardCap))
            break;
    }
    ::close(fd);
    takeWholeLines(buffer, lines);
    return lines;
}

} // namespace varnel::service
