#pragma once
// The spool: an append-only file of event lines under ~/.claude/tavrin/spool that the commands
// write and the service consumes. Every event goes through it, whether the service runs or not,
// so delivery never waits on the service and events keep the order in which they were written.
//
// Writers append one whole line per write(2) on an O_APPEND descriptor while holding a shared
// flock; the service takes the exclusive lock only to empty the file after consuming it. When the
// lock cannot be had in time, the line goes to a file of its own ("late-...") that the service
// picks up on its next pass. The service remembers how far it has read (a generation number
// written as the file's first line, and an offset) in its database, in the same transaction as
// the state the lines produced.
#include "Paths.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::service {

// Beyond these sizes the spool stops growing: first status-line updates are dropped (each is
// superseded by the next), then everything.
constexpr int64_t kSpoolSoftCap = 16LL * 1024 * 1024;
constexpr int64_t kSpoolHardCap = 64LL * 1024 * 1024;
// The service empties the spool once it has consumed this much.
constexpr int64_t kSpoolRotateAt = 256LL * 1024;

enum class AppendResult { Written, WrittenLate, Dropped, Failed };

// Appends one line (a newline is added). `droppable` lines are given up first when the spool is
// over its soft cap. Gives up waiting for the lock at `deadline` (monotonic seconds).
AppendResult appendToSpool(const Paths &paths, const std::string &line, bool droppable,
                           double deadline);

struct SpoolPosition {
    int64_t generation = -1; // -1: nothing consumed yet
    int64_t offset = 0;
};

class SpoolReader {
public:
    SpoolReader(Paths paths, SpoolPosition committed);
    ~SpoolReader();
    SpoolReader(const SpoolReader &) = delete;
    SpoolReader &operator=(const SpoolReader &) = delete;

    // Complete lines written since the committed position. `next` is the position after them;
    // pass it to commit() once their effect is stored.
    std::vector<std::string> readNew(SpoolPosition &next);
    void commit(const SpoolPosition &pos) { pos_ = pos; }
    const SpoolPosition &position() const { return pos_; }

    bool wantsRotation() const;
    // Empties the spool under the exclusive lock. `consume` gets the lines that arrived since the
    // last read and the position after them (the reader moves past them whatever it answers: they
    // are the caller's from then on) and must store their effect together with that position
    // before returning true; the file is emptied only then and restarted with a new generation.
    // `fresh` is the new position to store.
    template <class Consume>
    bool rotate(Consume &&consume, SpoolPosition &fresh);

    // Files of lines written while the lock was held elsewhere, oldest first.
    std::vector<std::string> lateFiles() const;
    static std::vector<std::string> readLines(const std::string &file);
    // Removes side files a command left half-written (it was stopped mid-write) over a minute ago.
    void removeStalePartials(double now) const;

    static int64_t newGeneration();

private:
    bool ensureOpen();
    bool lockExclusive();
    void unlock();
    bool restart(int64_t generation, SpoolPosition &fresh);

    Paths paths_;
    SpoolPosition pos_;
    int fd_ = -1;
    bool positioned_ = false;
};

template <class Consume>
bool SpoolReader::rotate(Consume &&consume, SpoolPosition &fresh)
{
    if (!ensureOpen() || !lockExclusive())
        return false;
    SpoolPosition next;
    auto lines = readNew(next);
    pos_ = next;
    bool ok = consume(lines, next);
    if (ok)
        ok = restart(newGeneration(), fresh);
    unlock();
    return ok;
}

} // namespace varnel::service
