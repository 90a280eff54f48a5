#include "store/Storage.h"

#include "Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::service {

using nlohmann::json;

namespace {

constexpr int kSchema = 1;

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

class Statement {
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            st_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    void bind(int i, double v) { sqlite3_bind_double(st_, i, v); }
    void bind(int i, const std::string &s)
    {
        sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    int step() { return sqlite3_step(st_); }
    void reset()
    {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    std::string text(int col)
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
    }

private:
    sqlite3_stmt *st_ = nullptr;
};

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
            if (name.rfind(base, 0) == 0 && name.find('-', base.size()) == std::string::npos)
                stems.push_back(name);
        }
        closedir(dir);
    }
    std::sort(stems.begin(), stems.end());
    for (size_t i = 0; i + kDamagedKeep < stems.size(); ++i) {
        const std::string old = dirName + "/" + stems[i];
        std::remove(old.c_str());
        for (const char *suffix : {"-wal", "-shm", "-journal"})
            std::remove((old + suffix).c_str());
    }
}

} // namespace

namespace {

// Only a file SQLite itself calls damaged is moved aside. Anything else (a read-only file or
// folder, a full disk, a lock held elsewhere, a path that is a folder) says nothing about the
// data, which must stay where it is for when the trouble is over.
bool damagedCode(int code)
{
    code &= 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

Storage::Error describe(sqlite3 *db, const std::string &path)
{
    Storage::Error e;
    if (!db) {
        e.code = SQLITE_NOMEM;
        e.message = path + ": out of memory";
        return e;
    }
    e.code = sqlite3_extended_errcode(db) & 0xff;
    e.sysErrno = sqlite3_system_errno(db);
    e.message = path + ": " + sqlite3_errmsg(db);
    if (e.sysErrno != 0)
        e.message += std::string(" (") + std::strerror(e.sysErrno) + ")";
    return e;
}

} // namespace

Storage::Opened Storage::openChecked(const std::string &path, sqlite3 **out, Error &why)
{
    *out = nullptr;
    // SQLite follows links, so they are looked for here. A journal planted as a link is removed
    // (SQLite would write its pages into the link's target); a data file that is a link is left
    // alone and not used, since what it points at is not ours to change.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        if (isLink(path + suffix))
            ::unlink((path + suffix).c_str());
    }
    if (isLink(path)) {
        why = {SQLITE_CANTOPEN, ELOOP, path + ": a link, not written through"};
        return Opened::Unavailable;
    }
    sqlite3 *db = nullptr;
    // close_v2: a statement still in scope at a return is finalized after the connection.
    const auto fail = [&](bool damaged) {
        why = describe(db, path);
        if (db && !damaged)
            damaged = damagedCode(sqlite3_extended_errcode(db));
        sqlite3_close_v2(db);
        return damaged ? Opened::Damaged : Opened::Unavailable;
    };
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr)
        != SQLITE_OK)
        return fail(false);
    // A file SQLite could only open for reading cannot keep anything.
    if (sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close_v2(db);
        why = {SQLITE_READONLY, EACCES, path + ": the file can only be read"};
        return Opened::Unavailable;
    }
    sqlite3_busy_timeout(db, 2000);
    if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=NORMAL"))
        return fail(false);
    {
        Statement check(db, "PRAGMA quick_check");
        if (!check)
            return fail(false);
        const int rc = check.step();
        if (rc == SQLITE_ROW && check.text(0) != "ok") {
            why = {SQLITE_CORRUPT, 0, path + ": " + check.text(0)};
            sqlite3_close_v2(db);
            return Opened::Damaged;
        }
        if (rc != SQLITE_ROW)
            return fail(false);
    }
    int version = -1;
    {
        Statement v(db, "PRAGMA user_version");
        if (!v || v.step() != SQLITE_ROW)
            return fail(false);
        version = std::atoi(v.text(0).c_str());
    }
    // A database of a schema we do not know is not ours to reuse.
    if (version != 0 && version != kSchema) {
        why = {SQLITE_NOTADB, 0, path + ": unknown schema " + std::to_string(version)};
        sqlite3_close_v2(db);
        return Opened::Damaged;
    }
    if (!exec(db, "CREATE TABLE IF NOT EXISTS chats (id TEXT PRIMARY KEY, record TEXT NOT NULL)")
        || !exec(db, "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
        || !exec(db, "CREATE TABLE IF NOT EXISTS permission_answers (at REAL NOT NULL, chat TEXT NOT NULL, "
                     "tool TEXT NOT NULL, answer TEXT, origin TEXT NOT NULL)"))
        return fail(false);
    if (version != kSchema && !exec(db, "PRAGMA user_version=1"))
        return fail(false);
    {
        // Reading every row proves the tables themselves are readable.
        Statement all(db, "SELECT count(*) FROM chats");
        if (!all || all.step() != SQLITE_ROW)
            return fail(false);
    }
    *out = db;
    return Opened::Ok;
}

std::unique_ptr<Storage> Storage::open(const std::string &path, double now, std::string *note,
                                       Error *error)
{
    sqlite3 *db = nullptr;
    Error why;
    Opened r = openChecked(path, &db, why);
    if (r == Opened::Ok)
        return std::unique_ptr<Storage>(new Storage(db));
    if (r == Opened::Damaged && access(path.c_str(), F_OK) == 0) {
        moveAside(path, now);
        if (note)
            *note = "the data file was damaged (" + why.message
                    + "); it was kept aside and the service starts empty";
        r = openChecked(path, &db, why);
        if (r == Opened::Ok)
            return std::unique_ptr<Storage>(new Storage(db));
    }
    if (error)
        *error = why;
    return nullptr;
}

std::optional<Storage::Loaded> Storage::readOnly(const std::string &path)
{
    // Reading a WAL database normally makes its "-shm" and "-wal" files, with the database's own
    // permissions: a read-only file would leave read-only side files behind that keep it unusable
    // after its owner makes it writable again. Without a journal the file itself is the whole
    // truth and is read as unchangeable, making nothing.
    struct stat wal {};
    const bool noJournal = ::stat((path + "-wal").c_str(), &wal) != 0 || wal.st_size == 0;
    std::string name = path;
    int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
    if (noJournal) {
        static const char hex[] = "0123456789ABCDEF";
        name = "file:";
        for (const unsigned char c : path) {
            if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
                name += static_cast<char>(c);
            } else {
                name += '%';
                name += hex[c >> 4];
                name += hex[c & 15];
            }
        }
        name += "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return std::nullopt;
    }
    std::optional<Loaded> out;
    {
        Statement all(db, "SELECT count(*) FROM chats");
        Statement v(db, "PRAGMA user_version");
        if (all && all.step() == SQLITE_ROW && v && v.step() == SQLITE_ROW
            && std::atoi(v.text(0).c_str()) == kSchema)
            out = loadFrom(db);
    }
    sqlite3_close_v2(db);
    return out;
}

Storage::~Storage()
{
    sqlite3_close(db_);
}

std::optional<std::string> Storage::meta(sqlite3 *db, const char *key)
{
    Statement st(db, "SELECT value FROM meta WHERE key = ?1");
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
    return loadFrom(db_);
}

Storage::Loaded Storage::loadFrom(sqlite3 *db)
{
    Loaded out;
    out.limits = json::array();
    {
        Statement st(db, "SELECT record FROM chats");
        while (st && st.step() == SQLITE_ROW) {
            // A record that does not parse is skipped rather than failing the whole start.
            json r = json::parse(st.text(0), nullptr, false);
            if (r.is_object())
                out.chats.push_back(std::move(r));
        }
    }
    if (auto l = meta(db, "limits")) {
        json r = json::parse(*l, nullptr, false);
        if (r.is_array())
            out.limits = std::move(r);
    }
    if (auto s = meta(db, "spool")) {
        json r = json::parse(*s, nullptr, false);
        if (r.is_object() && r.value("generation", json()).is_number_integer()
            && r.value("offset", json()).is_number_integer()) {
            out.spool.generation = r["generation"].get<int64_t>();
            out.spool.offset = std::max<int64_t>(0, r["offset"].get<int64_t>());
        }
    }
    if (auto l = meta(db, "late")) {
        json r = json::parse(*l, nullptr, false);
        if (r.is_array()) {
            for (const json &name : r)
                if (name.is_string())
                    out.late.push_back(name.get<std::string>());
        }
    }
    return out;
}

bool Storage::save(const Batch &batch)
{
    if (batch.empty())
        return true;
    if (!exec(db_, "BEGIN IMMEDIATE")) {
        fail();
        return false;
    }
    bool ok = true;
    {
        Statement put(db_, "INSERT INTO chats (id, record) VALUES (?1, ?2) "
                           "ON CONFLICT(id) DO UPDATE SET record = excluded.record");
        Statement del(db_, "DELETE FROM chats WHERE id = ?1");
        ok = put && del;
        for (const auto &[id, record] : batch.chats) {
            if (!ok)
                break;
            Statement &st = record.is_null() ? del : put;
            st.reset();
            st.bind(1, id);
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
    if (ok && batch.late)
        ok = setMeta("late", json(*batch.late).dump());
    if (ok && !batch.answers.empty()) {
        Statement add(db_, "INSERT INTO permission_answers (at, chat, tool, answer, origin) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)");
        ok = static_cast<bool>(add);
        for (const json &a : batch.answers) {
            if (!ok)
                break;
            add.reset();
            add.bind(1, a.value("at", 0.0));
            add.bind(2, a.value("chat", ""));
            add.bind(3, a.value("tool", ""));
            if (a.value("answer", json()).is_string())
                add.bind(4, a["answer"].get<std::string>());
            add.bind(5, a.value("origin", ""));
            ok = add.step() == SQLITE_DONE;
        }
    }
    if (ok && exec(db_, "COMMIT")) {
        lastError_ = {};
        return true;
    }
    fail();
    // A failed COMMIT may already have ended the transaction; then this does nothing.
    if (!sqlite3_get_autocommit(db_))
        exec(db_, "ROLLBACK");
    return false;
}

void Storage::fail()
{
    lastError_ = describe(db_, sqlite3_db_filename(db_, "main"));
}

} // namespace varnel::service
