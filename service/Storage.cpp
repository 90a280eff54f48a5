/*
 * Keeps JSON records in an SQLite file and brings them back at the next start. Opening checks the
 * file first; one that fails is renamed out of the way and a second try creates an empty one, so a
 * caller gets either a checked database or null. From then on load() reads everything back,
 * passing over what does not parse, and save() writes one batch as a single transaction. Both
 * reach SQL through a small statement wrapper whose scope decides when a statement is finalized,
 * which has to happen before the connection closes.
 */
#include "Storage.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <sqlite3.h>
#include <unistd.h>

namespace varnel::service {

using nlohmann::json;

namespace {

constexpr int kSchema = 1;

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Owns one prepared statement. A failed prepare leaves it null, so test it before binding or
// stepping.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            st_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(st_); }
    // A copy would finalize the same handle twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    void bind(int i, const std::string &s)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy: save() binds the temporary string from
        // dump(), which is gone before step() runs.
        sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(st_); }
    void reset()
    {
        sqlite3_reset(st_);
        // sqlite3_reset alone keeps the old bindings.
        sqlite3_clear_bindings(st_);
    }
    std::string text(int col)
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, col));
        // A NULL column gives an empty string. Taking the length from SQLite keeps text with an
        // embedded zero byte whole.
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
    }

private:
    sqlite3_stmt *st_ = nullptr;
};

// UTC, fixed width and without a dash: 0 gives "19700101T000000Z". moveAside relies on both, to
// sort by age and to tell side files apart.
std::string timestamp(double now)
{
    const time_t t = static_cast<time_t>(now);
    tm parts {};
    gmtime_r(&t, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &parts);
    return buf;
}

void moveAside(const std::string &path, double now)
{
    const std::string aside = path + ".damaged-" + timestamp(now);
    std::rename(path.c_str(), aside.c_str());
    // The journal files belong to the damaged database; a fresh one must not pick them up.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const std::string side = path + suffix;
        if (access(side.c_str(), F_OK) == 0)
            std::rename(side.c_str(), (aside + suffix).c_str());
    }
    // Keep only the newest few.
    const auto slash = path.find_last_of('/');
    const std::string dirName = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".damaged-";
    std::vector<std::string> stems;
    if (DIR *dir = opendir(dirName.c_str())) {
        while (const dirent *e = readdir(dir)) {
            const std::string name = e->d_name;
            // A dash after the prefix marks a side file such as "...Z-wal"; those are removed with
            // their main file and must not count towards the limit.
            if (name.rfind(base, 0) == 0 && name.find('-', base.size()) == std::string::npos)
                stems.push_back(name);
        }
        closedir(dir);
    }
    std::sort(stems.begin(), stems.end());
    // Name order is age order, so the oldest go first: with five files and a limit of 3, indexes 0
    // and 1 are removed.
    for (size_t i = 0; i + kDamagedKeep < stems.size(); ++i) {
        const std::string old = dirName + "/" + stems[i];
        std::remove(old.c_str());
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            std::remove((old + suffix).c_str());
    }
}

} // namespace

sqlite3 *Storage::openChecked(const std::string &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr)
        != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it still has to be
        // closed.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    // In WAL mode, NORMAL can lose the latest commits on a power cut but does not corrupt the
    // file.
    bool ok = exec(db, "PRAGMA journal_mode=WAL") && exec(db, "PRAGMA synchronous=NORMAL");
    if (ok) {
        // Each check sits in its own block so that its statement is finalized before
        // sqlite3_close, which refuses while one is open.
        Statement check(db, "PRAGMA quick_check");
        ok = check && check.step() == SQLITE_ROW && check.text(0) == "ok";
    }
    int version = -1;
    if (ok) {
        Statement v(db, "PRAGMA user_version");
        ok = v && v.step() == SQLITE_ROW;
        if (ok)
            version = std::atoi(v.text(0).c_str());
    }
    // A database of a schema we do not know is not ours to reuse.
    ok = ok && (version == 0 || version == kSchema);
    ok = ok
         && exec(db, "CREATE TABLE IF NOT EXISTS chats (id TEXT PRIMARY KEY, record TEXT NOT NULL)")
         && exec(db, "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
         && exec(db, "PRAGMA user_version=1");
    if (ok) {
        // Reading every row proves the tables themselves are readable.
        Statement all(db, "SELECT count(*) FROM chats");
        ok = all && all.step() == SQLITE_ROW;
    }
    if (!ok) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

std::unique_ptr<Storage> Storage::open(const std::string &path, double now, std::string *note)
{
    if (sqlite3 *db = openChecked(path))
        return std::unique_ptr<Storage>(new Storage(db));
    // With no file there, nothing was damaged: no note is given, and the open is simply tried once
    // more.
    if (access(path.c_str(), F_OK) == 0) {
        moveAside(path, now);
        if (note)
            *note = "the data file was damaged; it was kept aside and the service starts empty";
    }
    if (sqlite3 *db = openChecked(path))
        return std::unique_ptr<Storage>(new Storage(db));
    return nullptr;
}

Storage::~Storage()
{
    sqlite3_close(db_);
}

// Nothing both for an absent key and for a failed query.
std::optional<std::string> Storage::meta(const char *key)
{
    Statement st(db_, "SELECT value FROM meta WHERE key = ?1");
    if (!st)
        return std::nullopt;
    st.bind(1, key);
    if (st.step() != SQLITE_ROW)
        return std::nullopt;
    return st.text(0);
}

bool Storage::setMeta(const char *key, const std::string &value)
{
    Statement st(db_, "INSERT INTO meta (key, value) VALUES (?1, ?2) "
                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    if (!st)
        return false;
    st.bind(1, key);
    st.bind(2, value);
    return st.step() == SQLITE_DONE;
}

Storage::Loaded Storage::load()
{
    Loaded out;
    // Stays an empty array when the stored limits are absent or malformed.
    out.limits = json::array();
    {
        Statement st(db_, "SELECT record FROM chats");
        while (st && st.step() == SQLITE_ROW) {
            // A record that does not parse is skipped rather than failing the whole start.
            json r = json::parse(st.text(0), nullptr, false);
            if (r.is_object())
                out.chats.push_back(std::move(r));
        }
    }
    if (auto l = meta("limits")) {
        json r = json::parse(*l, nullptr, false);
        if (r.is_array())
            out.limits = std::move(r);
    }
    if (auto s = meta("spool")) {
        json r = json::parse(*s, nullptr, false);
        // Both numbers must be integers or the default position stands; a missing one reads as
        // null and fails the test. A negative offset becomes 0.
        if (r.is_object() && r.value("generation", json()).is_number_integer()
            && r.value("offset", json()).is_number_integer()) {
            out.spool.generation = r["generation"].get<int64_t>();
            out.spool.offset = std::max<int64_t>(0, r["offset"].get<int64_t>());
        }
    }
    return out;
}

bool Storage::save(const Batch &batch)
{
    if (batch.empty())
        return true;
    // Takes the write lock at once, so a busy database fails here, after the two-second timeout,
    // before anything is written.
    if (!exec(db_, "BEGIN IMMEDIATE"))
        return false;
    bool ok = true;
    {
        Statement put(db_, "INSERT INTO chats (id, record) VALUES (?1, ?2) "
                           "ON CONFLICT(id) DO UPDATE SET record = excluded.record");
        Statement del(db_, "DELETE FROM chats WHERE id = ?1");
        ok = put && del;
        for (const auto &[id, record] : batch.chats) {
            if (!ok)
                break;
            // Entries run in order, so the last one for a repeated id wins. Deleting an id that is
            // not stored still succeeds.
            Statement &st = record.is_null() ? del : put;
            st.reset();
            st.bind(1, id);
            // Invalid UTF-8 is replaced, since the default handler would throw and leave the
            // transaction open.
            if (!record.is_null())
                st.bind(2, record.dump(-1, ' ', false, json::error_handler_t::replace));
            ok = st.step() == SQLITE_DONE;
        }
    }
    if (ok && batch.limits)
        ok = setMeta("limits", batch.limits->dump(-1, ' ', false, json::error_handler_t::replace));
    if (ok && batch.spool)
        ok = setMeta("spool", json{{"generation", batch.spool->generation},
                                   {"offset", batch.spool->offset}}.dump());
    if (ok && exec(db_, "COMMIT"))
        return true;
    // Also reached when COMMIT itself fails; no part of the batch is kept, so the caller can
    // submit it again whole.
    exec(db_, "ROLLBACK");
    return false;
}

} // namespace varnel::service
