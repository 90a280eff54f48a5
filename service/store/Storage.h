#pragma once
// The service's data file: an SQLite database in WAL mode holding one JSON record per chat, the
// plan limits and how far the spool has been consumed. Every statement is prepared with bound
// parameters; nothing from a request or an event ever becomes SQL text.
#include "store/Spool.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace varnel::service {

class Storage {
public:
    // Opens (or creates) the database. A file that is not a sound database of ours is moved aside
    // as "<name>.damaged-<time>" and a fresh one is created; `note` then says so. A file that
    // merely cannot be written now (a read-only folder or file, a full disk, a path that is not a
    // file) is left exactly as it is: nothing is returned and `error` says why.
    struct Error;
    static std::unique_ptr<Storage> open(const std::string &path, double now, std::string *note,
                                         Error *error = nullptr);
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    struct Loaded {
        std::vector<nlohmann::json> chats;
        nlohmann::json limits;
        SpoolPosition spool;
        // Side files of the spool whose lines are already part of this state.
        std::vector<std::string> late;
    };
    Loaded load();
    // What an existing data file holds, read without writing anything beside it (for a service
    // that cannot open it for writing). Nothing when it cannot even be read.
    static std::optional<Loaded> readOnly(const std::string &path);

    // One transaction: chats to write (a null record deletes), the limits when given, the spool
    // position when given, the names of the spool's side files already applied when given.
    struct Batch {
        std::vector<std::pair<std::string, nlohmann::json>> chats;
        std::optional<nlohmann::json> limits;
        std::optional<SpoolPosition> spool;
        std::optional<std::vector<std::string>> late;
        // Answers to permission requests, added to their record (see PermissionDesk.h).
        std::vector<nlohmann::json> answers;
        bool empty() const { return chats.empty() && !limits && !spool && !late && answers.empty(); }
    };
    // False when the transaction could not be committed; nothing of it is then stored, and
    // lastError() says why.
    bool save(const Batch &batch);

    struct Error {
        int code = 0;     // SQLite's primary result code (SQLITE_FULL, SQLITE_READONLY, ...)
        int sysErrno = 0; // the system's error behind it, when there was one (ENOSPC, EROFS, ...)
        std::string message;
    };
    const Error &lastError() const { return lastError_; }

private:
    explicit Storage(sqlite3 *db) : db_(db) {}
    enum class Opened { Ok, Damaged, Unavailable };
    static Opened openChecked(const std::string &path, sqlite3 **out, Error &why);
    static Loaded loadFrom(sqlite3 *db);
    bool setMeta(const char *key, const std::string &value);
    static std::optional<std::string> meta(sqlite3 *db, const char *key);
    void fail();

    sqlite3 *db_ = nullptr;
    Error lastError_;
};

// Keeps at most this many damaged data files aside.
constexpr int kDamagedKeep = 3;

} // namespace varnel::service
