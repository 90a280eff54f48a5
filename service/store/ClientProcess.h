#pragma once
// Which process runs a chat, and whether it still does. Claude Code can end without a word (a
// closed terminal, a crash, kill -9): the hook command records the client's process with its start
// time, and the service looks at it now and then. The start time makes a reused process id count
// as gone.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace varnel::service {

struct ClientProcess {
    int64_t pid = 0;
    uint64_t start = 0; // clock ticks after boot, as /proc/<pid>/stat gives it
    uint64_t pidNs = 0; // the pid namespace the id belongs to
    bool known() const { return pid > 0 && start > 0; }
    bool operator==(const ClientProcess &o) const
    {
        return pid == o.pid && start == o.start && pidNs == o.pidNs;
    }
    bool operator!=(const ClientProcess &o) const { return !(*this == o); }
};

// The process that runs the hook command: the first ancestor that is not a shell (Claude Code runs
// hooks through one). Unknown (pid 0) when /proc cannot tell.
ClientProcess clientOfThisCommand();

// As the spool and the data file hold it: {"pid", "start", "ns"}, or null when unknown; anything
// unusable reads back as unknown.
nlohmann::json clientProcessJson(const ClientProcess &p);
ClientProcess clientProcessFromJson(const nlohmann::json &j);

enum class ProcessLiveness { Alive, Gone, Unknown };

// Whether `p` still runs, seen from this process's /proc. Unknown for a process recorded in
// another pid namespace (a container): its ids mean nothing here.
ProcessLiveness livenessOf(const ClientProcess &p);

// This process's pid namespace (0 when it cannot be read).
uint64_t ownPidNamespace();

struct ProcStat {
    std::string comm;
    char state = '?';
    int64_t ppid = 0;
    uint64_t start = 0;
    // The process group, the controlling terminal (the kernel's device number, 0 for none) and
    // that terminal's foreground process group (-1 for none).
    int64_t pgrp = 0, tpgid = -1;
    uint64_t ttyNr = 0;
};
// The fields we use of a /proc/<pid>/stat text; false when it is not one.
bool parseProcStat(const std::string &text, ProcStat &out);

// /proc/<pid>/stat read and parsed; false (errno set) when it cannot be.
bool readProcStat(int64_t pid, ProcStat &out);

// What /proc says of `p` now, when it is still that very process (same namespace, same start,
// not ended); false otherwise.
bool currentStat(const ClientProcess &p, ProcStat &out);

} // namespace varnel::service
