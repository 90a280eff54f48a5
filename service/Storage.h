#pragma once
// The service's data file: an SQLite database in WAL mode holding one JSON record per chat, the
// plan limits and how far the spool has been consumed. Every statement is prepared with bound
// parameters; nothing from a request or an event ever becomes SQL text.
#include "Spool.h"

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
    // as "<name>.damaged-<time>" and a fresh one is created; `note` then says so. Nothing on
    // failure to create even a fresh one.
    static std::unique_ptr<Storage> open(const std::string &path, double now, std::string *note);
    ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    struct Loaded {
        std::vector<nlohmann::json> chats;
        nlohmann::json limits;
        SpoolPosition spool;
    };
    Loaded load();

    // One transaction: chats to write (a null record deletes), the limits when given, the spool
    // position when given.
    struct Batch {
        std::vector<std::pair<std::string, nlohmann::json>> chats;
        std::optional<nlohmann::json> limits;
        std::optional<SpoolPosition> spool;
        bool empty() const { return chats.empty() && !limits && !spool; }
    };
    bool save(const Batch &batch);

private:
    explicit Storage(sqlite3 *db) : db_(db) {}
    static sqlite3 *openChecked(const std::string &path);
    bool setMeta(const char *key, const std::string &value);
    std::optional<std::string> meta(const char *key);

    sqlite3 *db_ = nullptr;
};

// Keeps at most this many damaged data files aside.
constexpr int kDamagedKeep = 3;

} // namespace varnel::service
