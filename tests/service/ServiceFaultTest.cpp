// The service under faults: killed with SIGKILL in the middle of a stream of hooks, a data file
// that cannot be opened, a disk that takes no more bytes. The real binary, fed by its real hook
// command; the data file is read back with SQLite itself.
#include "Payloads.h"
#include "ServiceHarness.h"
#include "store/Event.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sqlite3.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace varnel::test;
using nlohmann::json;
namespace fs = std::filesystem;
namespace vs = varnel::service;

extern char **environ;

namespace {

const std::string kNoRoom = "Non c'è più spazio per salvare i dati: il servizio lavora solo in memoria.";
const std::string kReadOnly =
    "I dati sono in una cartella o in un file di sola lettura: il servizio lavora solo in memoria.";
const std::string kCannotSave = "I dati non si possono salvare: il servizio lavora solo in memoria.";

json withoutNow(json st)
{
    st.erase("now");
    return st;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Place hints as long as a hook keeps them: each spool line is about a kilobyte, so the spool is
// emptied (at 256 KB) every few hundred events.
const std::vector<std::string> &paddedEnvironment()
{
    static const std::vector<std::string> env = {
        "TMUX=/tmp/" + std::string(240, 't') + ",1,0",
        "KITTY_LISTEN_ON=unix:/tmp/" + std::string(240, 'k'),
        "WEZTERM_UNIX_SOCKET=/tmp/" + std::string(240, 'w'),
    };
    return env;
}

// Runs `varnel-service hook` with the payload on a pipe and nothing else around it, as lean as
// Claude Code's own spawning, so that a few threads make hundreds of hooks a second. The exit
// status, or -1.
int spawnHook(const std::string &payload, char *const envp[])
{
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return -1;
    // A payload fits in the pipe's buffer: written whole before the command starts.
    const bool written = ::write(in[1], payload.data(), payload.size()) == static_cast<ssize_t>(payload.size());
    ::close(in[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string bin = serviceBinary();
    char *argv[] = {const_cast<char *>(bin.c_str()), const_cast<char *>("hook"), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0 || !written)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Chats that each run a sequence of tool calls "T1", "T2", ... through the real hook command, one
// after the other as Claude Code does, while the chats race one another. A chat's reason names
// the last call the service applied, so the stored state says exactly how far it got.
class HookLoad {
public:
    HookLoad(const LiveService &live, int chats) : fired_(static_cast<size_t>(chats))
    {
        for (auto &f : fired_)
            f = 0;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("VARNEL_BASE=", 0) != 0
                && entry.rfind("TERM_PROGRAM=", 0) != 0 && entry.rfind("CLAUDE_CODE_ENTRYPOINT=", 0) != 0)
                env_.push_back(entry);
        }
        env_.push_back("HOME=" + live.home.path());
        env_.push_back("VARNEL_BASE=http://127.0.0.1:" + std::to_string(live.port));
        env_.insert(env_.end(), paddedEnvironment().begin(), paddedEnvironment().end());
        for (auto &entry : env_)
            envp_.push_back(entry.data());
        envp_.push_back(nullptr);
        for (int c = 0; c < chats; ++c) {
            threads_.emplace_back([this, c] {
                const std::string sid = chatId(c);
                for (int k = 1; !stop_; ++k) {
                    if (spawnHook(toolPayload(sid, "PreToolUse", "T" + std::to_string(k)).dump(), envp_.data()) != 0)
                        failures_++;
                    fired_[static_cast<size_t>(c)] = k;
                    total_++;
                }
            });
        }
    }
    ~HookLoad() { finish(); }
    void finish()
    {
        stop_ = true;
        for (auto &t : threads_)
            if (t.joinable())
                t.join();
    }
    static std::string chatId(int c) { return "load-" + std::to_string(c); }
    int chats() const { return static_cast<int>(fired_.size()); }
    int fired(int c) const { return fired_[static_cast<size_t>(c)]; }
    long total() const { return total_; }
    long failures() const { return failures_; }
    void waitForTotal(long n) const
    {
        while (total_ < n)
            sleepSeconds(0.005);
    }

private:
    std::vector<std::string> env_;
    std::vector<char *> envp_;
    std::vector<std::atomic<int>> fired_;
    std::atomic<long> total_{0}, failures_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The number in a reason "Usa T<n>"; 0 for any other reason.
int callNumber(const std::string &reason)
{
    const std::string prefix = "Usa T";
    return reason.rfind(prefix, 0) == 0 ? std::atoi(reason.c_str() + prefix.size()) : 0;
}

int callNumber(const vs::Event &e)
{
    return e.toolName.size() > 1 && e.toolName[0] == 'T' ? std::atoi(e.toolName.c_str() + 1) : 0;
}

// What the data file holds, read with SQLite while the service is down: without writing, so the
// service that starts next finds the file exactly as the kill left it.
struct Stored {
    std::string integrity;
    int64_t generation = -1, offset = 0;
    std::set<std::string> late;
    std::map<std::string, std::string> reasons; // chat id -> reason
};

Stored readStored(const std::string &db)
{
    Stored out;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        out.integrity = std::string("cannot open: ") + sqlite3_errmsg(h);
        sqlite3_close(h);
        return out;
    }
    const auto rows = [&](const char *sql, auto &&each) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK)
            return;
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto *a = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            const auto *b = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
            each(std::string(a ? a : ""), std::string(b ? b : ""));
        }
        sqlite3_finalize(st);
    };
    rows("PRAGMA integrity_check", [&](const std::string &r, const std::string &) {
        out.integrity += out.integrity.empty() ? r : "; " + r;
    });
    rows("SELECT key, value FROM meta", [&](const std::string &key, const std::string &value) {
        const json v = json::parse(value, nullptr, false);
        if (key == "spool" && v.is_object()) {
            out.generation = v.value("generation", int64_t(-1));
            out.offset = v.value("offset", int64_t(0));
        } else if (key == "late" && v.is_array()) {
            for (const auto &n : v)
                out.late.insert(n.get<std::string>());
        }
    });
    rows("SELECT id, record FROM chats", [&](const std::string &id, const std::string &record) {
        const json r = json::parse(record, nullptr, false);
        out.reasons[id] = r.is_object() ? r.value("reason", "") : "(unreadable)";
    });
    sqlite3_close(h);
    return out;
}

// With the service down: the data file is sound, and for every chat of the load it holds exactly
// the calls that lie before the stored spool position (in the spool, or in side files it lists as
// applied) and none of those after it. Applying an event twice would put the stored state past the
// position; losing one would leave a gap. Returns the spool generation.
int64_t expectExactlyOnce(const LiveService &live, const HookLoad &load)
{
    const std::string tavrin = live.home.tavrin();
    const Stored stored = readStored(tavrin + "/varnel.db");
    EXPECT_EQ(stored.integrity, "ok");

    // The spool as it is now (the load keeps appending; only whole lines count).
    const std::string spool = readFile(tavrin + "/spool/events.jsonl");
    int64_t generation = 0;
    size_t start = 0;
    if (spool.rfind("{\"spool\":", 0) == 0) {
        const auto end = spool.find("}\n");
        generation = std::stoll(spool.substr(9, end - 9));
        start = end + 2;
    }
    std::map<std::string, std::vector<int>> applied, pending;
    const auto take = [&](const std::string &line, bool isApplied) {
        const auto e = vs::parseSpoolLine(line);
        if (!e || e->sessionId.rfind("load-", 0) != 0)
            return;
        (isApplied ? applied : pending)[e->sessionId].push_back(callNumber(*e));
    };
    for (size_t nl = spool.find('\n', start); nl != std::string::npos; start = nl + 1, nl = spool.find('\n', start)) {
        const bool before = generation == stored.generation && static_cast<int64_t>(nl + 1) <= stored.offset;
        take(spool.substr(start, nl - start), before);
    }
    for (const auto &entry : fs::directory_iterator(tavrin + "/spool")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("late-", 0) != 0)
            continue;
        std::istringstream lines(readFile(entry.path().string()));
        for (std::string line; std::getline(lines, line);)
            take(line, stored.late.count(name) > 0);
    }

    for (int c = 0; c < load.chats(); ++c) {
        const std::string sid = HookLoad::chatId(c);
        SCOPED_TRACE(sid);
        const auto it = stored.reasons.find(sid);
        const int at = it == stored.reasons.end() ? 0 : callNumber(it->second);
        std::vector<int> a = applied[sid], p = pending[sid];
        std::sort(a.begin(), a.end());
        std::sort(p.begin(), p.end());
        if (!a.empty()) {
            EXPECT_EQ(a.back(), at) << "the stored state is not that of the stored position";
            for (size_t i = 1; i < a.size(); ++i)
                EXPECT_EQ(a[i], a[i - 1] + 1) << "a call is missing from the spool";
        }
        for (size_t i = 0; i < p.size(); ++i)
            EXPECT_EQ(p[i], at + 1 + static_cast<int>(i)) << "stored past the position, or a call is missing";
        EXPECT_LE(at, load.fired(c));
    }
    return stored.generation;
}

// RLIMIT_FSIZE of a running process: beyond it, its writes fail with EFBIG as on a full disk.
bool limitFileSize(pid_t pid, rlim_t bytes)
{
    rlimit now {};
    if (prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0)
        return false;
    rlimit next{bytes, now.rlim_max};
    return prlimit(pid, RLIMIT_FSIZE, &next, nullptr) == 0;
}

bool storageOk(const json &st)
{
    return st.is_object() && st.contains("storage") && st["storage"].value("ok", false);
}

std::string storageMessage(const json &st)
{
    return st.is_object() && st.contains("storage") ? st["storage"].value("message", "") : "";
}

std::vector<std::string> damagedFiles(const std::string &tavrin)
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(tavrin))
        if (e.path().filename().string().find(".damaged-") != std::string::npos)
            out.push_back(e.path().filename().string());
    return out;
}

// Many hook events at once, each about a kilobyte with the padded hints: chats "<prefix>-0".."-3"
// each run calls "B1".."B<n>". Returns once the service shows every chat at its last call.
void hookBurst(const LiveService &live, const std::string &prefix, int perChat)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&live, &prefix, perChat, t] {
            const std::string sid = prefix + "-" + std::to_string(t);
            for (int i = 1; i <= perChat; ++i)
                runBinary({"hook"}, toolPayload(sid, "PreToolUse", "B" + std::to_string(i)).dump(), live.home.path(),
                          live.port, paddedEnvironment());
        });
    for (auto &t : threads)
        t.join();
    const std::string last = "Usa B" + std::to_string(perChat);
    const json st = live.process.waitFor([&](const json &s) {
        for (int t = 0; t < 4; ++t)
            if (findSession(s, prefix + "-" + std::to_string(t))["reason"] != last)
                return false;
        return true;
    });
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(findSession(st, prefix + "-" + std::to_string(t))["reason"], last);
}

} // namespace

TEST(ServiceFaults, KilledUnderLoadItLosesNothingAndAppliesNothingTwice)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    constexpr int kChats = 8;
    const double began = monotonic();
    HookLoad load(live, kChats);

    // Killed at points set by the number of events, not by the clock; hooks keep coming while it
    // is down, and it is started again on the same home.
    std::set<int64_t> generations;
    for (long killAt : {300L, 800L, 1300L, 1800L}) {
        load.waitForTotal(killAt);
        live.process.killHard();
        load.waitForTotal(killAt + 100);
        generations.insert(expectExactlyOnce(live, load));
        ASSERT_TRUE(live.process.start()) << live.process.stderrText();
    }
    load.waitForTotal(2200);
    load.finish();
    const double seconds = monotonic() - began;
    EXPECT_EQ(load.failures(), 0);
    std::printf("[ measured ] %ld hooks in %.1f s (%.0f a second) across %d chats, 4 kills, %zu spool generations at the kills\n",
                load.total(), seconds, static_cast<double>(load.total()) / seconds, kChats, generations.size());
    // The spool was emptied and restarted between kills: the kills met rotations too.
    EXPECT_GE(generations.size(), 2u);

    // Every chat ends on its own last call.
    const json st = live.process.waitFor([&](const json &s) {
        for (int c = 0; c < kChats; ++c)
            if (findSession(s, HookLoad::chatId(c))["reason"] != "Usa T" + std::to_string(load.fired(c)))
                return false;
        return true;
    });
    for (int c = 0; c < kChats; ++c)
        EXPECT_EQ(findSession(st, HookLoad::chatId(c))["reason"], "Usa T" + std::to_string(load.fired(c)));
    EXPECT_TRUE(storageOk(st));
    const json before = withoutNow(st);
    EXPECT_EQ(live.process.stop(), 0);
    expectExactlyOnce(live, load);
    ASSERT_TRUE(live.process.start());
    EXPECT_EQ(withoutNow(live.process.state()), before);
}

TEST(ServiceFaults, WhenWritesFailItSaysSoKeepsEverythingAndCatchesUp)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    live.hook(promptPayload("disk-1", "Ship the release"));
    json st = live.process.waitFor([](const json &s) { return !findSession(s, "disk-1").is_null(); });
    EXPECT_TRUE(storageOk(st));
    EXPECT_EQ(httpGet(live.port, "/api/health").json()["storage"], json({{"ok", true}}));

    // No file of the service may grow past 4 KB from now on: every write of the database (a WAL
    // frame alone is larger) fails in the kernel (EFBIG, an I/O error to SQLite), while the
    // service's own short log lines still fit.
    ASSERT_TRUE(limitFileSize(live.process.pid(), 4100)) << strerror(errno);
    live.hook(toolPayload("disk-1", "PreToolUse", "T1"));
    live.hook(promptPayload("disk-2", "Second chat"));
    st = live.process.waitFor([](const json &s) { return !storageOk(s) && !findSession(s, "disk-2").is_null(); });
    ASSERT_FALSE(storageOk(st)) << st.dump();
    EXPECT_EQ(storageMessage(st), kCannotSave) << live.process.stderrText();
    EXPECT_EQ(findSession(st, "disk-1")["reason"], "Usa T1");
    const json health = httpGet(live.port, "/api/health").json();
    EXPECT_EQ(health["ok"], true);
    EXPECT_EQ(health["storage"], json({{"ok", false}, {"message", kCannotSave}}));

    // More of everything while it fails: well over the size at which the spool is emptied.
    for (int k = 2; k <= 5; ++k)
        live.hook(toolPayload("disk-1", "PreToolUse", "T" + std::to_string(k)));
    live.statusLine(statusPayload("disk-2", "Opus 4.1", 40));
    hookBurst(live, "burst", 80);
    ASSERT_EQ(httpPost(live.port, "/api/mark", json{{"id", "disk-2"}, {"mode", "needs"}}.dump()).status, 200);
    st = live.process.waitFor([](const json &s) {
        return findSession(s, "disk-1")["reason"] == "Usa T5" && findSession(s, "disk-2")["contextPct"] == 40;
    });
    EXPECT_EQ(findSession(st, "disk-1")["reason"], "Usa T5");
    EXPECT_EQ(findSession(st, "disk-2")["manual"], json({{"mode", "needs"}}));
    EXPECT_FALSE(storageOk(st));
    // Its position could not be stored, so the spool must not have been emptied.
    const std::string spool = live.home.tavrin() + "/spool/events.jsonl";
    EXPECT_GT(fs::file_size(spool), 256u * 1024);
    // Said once, not at every failed try.
    EXPECT_EQ(count(live.process.stderrText(), "cannot save the data"), 1u) << live.process.stderrText();

    // Room again: what waited in memory is written, the report clears, the spool is emptied.
    ASSERT_TRUE(limitFileSize(live.process.pid(), RLIM_INFINITY));
    st = live.process.waitFor([](const json &s) { return storageOk(s); });
    EXPECT_TRUE(storageOk(st)) << st.dump();
    EXPECT_FALSE(st["storage"].contains("message"));
    EXPECT_EQ(count(live.process.stderrText(), "the data is saved again"), 1u) << live.process.stderrText();
    live.process.waitFor([&](const json &) { return fs::file_size(spool) < 256 * 1024; });
    EXPECT_LT(fs::file_size(spool), 256u * 1024);
    const json before = withoutNow(live.process.state());
    live.process.killHard();
    EXPECT_EQ(readStored(live.home.tavrin() + "/varnel.db").integrity, "ok");
    ASSERT_TRUE(live.process.start());
    EXPECT_EQ(withoutNow(live.process.state()), before);

    // Killed while it cannot write: the hook events wait in the spool and are all there after.
    ASSERT_TRUE(limitFileSize(live.process.pid(), 4100));
    live.hook(toolPayload("disk-1", "PreToolUse", "T6"));
    live.hook(promptPayload("disk-3", "Third chat"));
    st = live.process.waitFor([](const json &s) { return !storageOk(s) && !findSession(s, "disk-3").is_null(); });
    ASSERT_FALSE(storageOk(st));
    live.process.killHard();
    EXPECT_EQ(readStored(live.home.tavrin() + "/varnel.db").integrity, "ok");
    ASSERT_TRUE(live.process.start());
    st = live.process.state();
    EXPECT_TRUE(storageOk(st));
    EXPECT_EQ(findSession(st, "disk-1")["reason"], "Usa T6");
    EXPECT_EQ(findSession(st, "disk-3")["title"], "Third chat");
}

namespace {

// A tmpfs mounted for the length of a test (only where this process may mount).
class SmallDisk {
public:
    SmallDisk(const std::string &where, const char *size) : where_(where)
    {
        fs::create_directories(where);
        const std::string options = std::string("size=") + size + ",mode=0700";
        mounted_ = mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(where_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    std::string where_;
    bool mounted_ = false;
    int error_ = 0;
};

// Fills the file system of `path` to the last byte; true when it is full.
bool fillUp(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    for (char c = 'x'; std::fwrite(&c, 1, 1, f) == 1;) {
    }
    const bool full = errno == ENOSPC;
    std::fclose(f);
    return full;
}

} // namespace

TEST(ServiceFaults, AFullDiskIsReportedAndWhatWaitedIsSavedOnceThereIsRoom)
{
    LiveService live;
    const std::string tavrin = live.home.tavrin();
    // The data folder on a disk of its own that can fill up, the spool on another that keeps
    // taking events (as a spool elsewhere, or the last free bytes, would).
    SmallDisk data(tavrin, "512k");
    if (!data.mounted())
        GTEST_SKIP() << "mounting a small tmpfs needs root with CAP_SYS_ADMIN: " << strerror(data.error());
    SmallDisk spool(tavrin + "/spool", "16m");
    ASSERT_TRUE(spool.mounted()) << strerror(spool.error());

    ASSERT_TRUE(live.process.start()) << live.process.stderrText();
    live.hook(promptPayload("full-1", "Before the disk fills"));
    json st = live.process.waitFor([](const json &s) { return !findSession(s, "full-1").is_null(); });
    EXPECT_TRUE(storageOk(st));

    ASSERT_TRUE(fillUp(tavrin + "/ballast"));
    live.hook(toolPayload("full-1", "PreToolUse", "T1"));
    live.hook(promptPayload("full-2", "After"));
    st = live.process.waitFor([](const json &s) { return !storageOk(s) && !findSession(s, "full-2").is_null(); });
    ASSERT_FALSE(storageOk(st)) << st.dump();
    EXPECT_EQ(storageMessage(st), kNoRoom) << live.process.stderrText();
    EXPECT_EQ(httpGet(live.port, "/api/health").json()["storage"], json({{"ok", false}, {"message", kNoRoom}}));
    EXPECT_EQ(findSession(st, "full-1")["reason"], "Usa T1");
    hookBurst(live, "burst", 80);
    EXPECT_GT(fs::file_size(tavrin + "/spool/events.jsonl"), 256u * 1024);

    fs::remove(tavrin + "/ballast");
    st = live.process.waitFor([](const json &s) { return storageOk(s); });
    EXPECT_TRUE(storageOk(st)) << st.dump();
    const json before = withoutNow(live.process.state());
    live.process.killHard();
    EXPECT_EQ(readStored(tavrin + "/varnel.db").integrity, "ok");
    ASSERT_TRUE(live.process.start());
    EXPECT_EQ(withoutNow(live.process.state()), before);
    live.process.stop();
}

namespace {

struct Unwritable {
    const char *name;
    bool needsPermissions; // chmod means nothing to root
    // Makes the data unwritable (the service ran once before, so a data file may exist).
    void (*spoil)(const std::string &tavrin);
    void (*mend)(const std::string &tavrin);
    std::string message;
};

} // namespace

TEST(ServiceFaults, AnUnwritableDataFileLeavesItAnsweringFromMemoryAndSayingSo)
{
    const Unwritable cases[] = {
        {"the data file's path is a folder", false,
         [](const std::string &t) {
             fs::remove(t + "/varnel.db");
             fs::create_directory(t + "/varnel.db");
             std::ofstream(t + "/varnel.db/keep") << "not ours";
         },
         [](const std::string &t) { fs::remove_all(t + "/varnel.db"); }, kCannotSave},
        {"a read-only data folder", true, [](const std::string &t) { chmod(t.c_str(), 0500); },
         [](const std::string &t) { chmod(t.c_str(), 0700); }, kReadOnly},
        {"a read-only data file", true, [](const std::string &t) { chmod((t + "/varnel.db").c_str(), 0400); },
         [](const std::string &t) { chmod((t + "/varnel.db").c_str(), 0600); }, kReadOnly},
    };
    for (const Unwritable &tc : cases) {
        SCOPED_TRACE(tc.name);
        if (tc.needsPermissions && geteuid() == 0) {
            std::printf("[  skipped ] %s: permission bits do not bind root\n", tc.name);
            continue;
        }
        LiveService live;
        const std::string tavrin = live.home.tavrin();
        ASSERT_TRUE(live.process.start());
        live.hook(promptPayload("old-1", "From before"));
        live.process.waitFor([](const json &s) { return !findSession(s, "old-1").is_null(); });
        EXPECT_EQ(live.process.stop(), 0);
        tc.spoil(tavrin);

        ASSERT_TRUE(live.process.start()) << live.process.stderrText();
        live.hook(promptPayload("new-1", "While unwritable"));
        json st = live.process.waitFor([](const json &s) { return !findSession(s, "new-1").is_null(); });
        EXPECT_FALSE(storageOk(st));
        EXPECT_EQ(storageMessage(st), tc.message);
        EXPECT_EQ(httpGet(live.port, "/api/health").json()["storage"], json({{"ok", false}, {"message", tc.message}}));
        EXPECT_EQ(findSession(st, "new-1")["state"], "working");
        // What was there before is still shown: read from the file, or replayed from the spool.
        EXPECT_EQ(findSession(st, "old-1")["title"], "From before");
        EXPECT_NE(live.process.stderrText().find("cannot open the data file"), std::string::npos);
        // Nothing that merely cannot be written is taken for damaged and moved aside.
        EXPECT_TRUE(damagedFiles(tavrin).empty());
        // Unsaved, the spool is kept whole however much comes.
        live.statusLine(statusPayload("new-1", "Opus 4.1", 40));
        hookBurst(live, "burst", 80);
        EXPECT_GT(fs::file_size(tavrin + "/spool/events.jsonl"), 256u * 1024);

        // Mended while it runs: it opens the file on its own, writes what it holds and says so.
        tc.mend(tavrin);
        st = live.process.waitFor([](const json &s) { return storageOk(s); });
        EXPECT_TRUE(storageOk(st)) << st.dump();
        EXPECT_EQ(findSession(st, "new-1")["contextPct"], 40);
        const json before = withoutNow(st);
        live.process.killHard();
        EXPECT_EQ(readStored(tavrin + "/varnel.db").integrity, "ok");
        ASSERT_TRUE(live.process.start());
        EXPECT_EQ(withoutNow(live.process.state()), before);
    }
}

TEST(ServiceFaults, ADataFolderThatCannotExistStillLetsItAnswer)
{
    // ~/.claude/tavrin is a plain file: no data file, no spool, no lock file can be made.
    LiveService live;
    fs::create_directories(live.home.path() + "/.claude");
    std::ofstream(live.home.path() + "/.claude/tavrin") << "in the way";
    ASSERT_TRUE(live.process.start()) << live.process.stderrText();
    const json st = live.process.state();
    EXPECT_TRUE(st["sessions"].empty());
    EXPECT_FALSE(storageOk(st));
    EXPECT_EQ(storageMessage(st), kCannotSave);
    // The hook command still exits quietly.
    const RunResult r = live.hook(promptPayload("x-1", "nowhere to go"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

TEST(ServiceFaults, SideFilesGoBeforeNewerSpoolLinesAndStayUntilStored)
{
    LiveService live;
    ASSERT_TRUE(live.process.start());
    live.hook(hookPayload("side-1", "SessionStart", {{"source", "startup"}}));
    live.process.waitFor([](const json &s) { return !findSession(s, "side-1").is_null(); });
    const std::string spoolDir = live.home.tavrin() + "/spool";
    const auto sideFiles = [&] {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(spoolDir))
            if (e.path().filename().string().rfind("late-", 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    };

    // Saving fails from now on, and the service sees the next two events in one pass: the first
    // went beside the spool while it was locked, the second into the spool after it.
    ASSERT_TRUE(limitFileSize(live.process.pid(), 4100));
    live.process.pause();
    const int fd = open((spoolDir + "/events.jsonl").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    live.hook(promptPayload("side-1", "Written beside"));
    flock(fd, LOCK_UN);
    close(fd);
    ASSERT_EQ(sideFiles().size(), 1u);
    live.hook(toolPayload("side-1", "PreToolUse", "T2"));
    live.process.resume();

    json st = live.process.waitFor([](const json &s) {
        return !storageOk(s) && findSession(s, "side-1")["title"] == "Written beside";
    });
    EXPECT_EQ(findSession(st, "side-1")["title"], "Written beside");
    EXPECT_EQ(findSession(st, "side-1")["reason"], "Usa T2"); // the later event stays the last
    // Not stored, so not removed: a restart needs it.
    EXPECT_EQ(sideFiles().size(), 1u);

    live.process.killHard();
    ASSERT_TRUE(live.process.start());
    st = live.process.state();
    EXPECT_TRUE(storageOk(st));
    EXPECT_EQ(findSession(st, "side-1")["title"], "Written beside");
    EXPECT_EQ(findSession(st, "side-1")["reason"], "Usa T2");
    live.process.waitFor([&](const json &) { return sideFiles().empty(); });
    EXPECT_TRUE(sideFiles().empty());
    EXPECT_EQ(live.process.stop(), 0);
    EXPECT_TRUE(readStored(live.home.tavrin() + "/varnel.db").late.empty());
}

TEST(ServiceFaults, WhatIsSavedAfterAFailedSaveGoesWithItsSpoolPosition)
{
    // A prompt applied while saving fails, then a hide once saving works: the hide's save must
    // carry the spool position past the prompt, or a restart replays the prompt over the stored
    // chat and the new activity undoes the hide.
    LiveService live;
    ASSERT_TRUE(live.process.start());
    live.hook(promptPayload("pos-1", "First"));
    live.process.waitFor([](const json &s) { return !findSession(s, "pos-1").is_null(); });
    ASSERT_TRUE(limitFileSize(live.process.pid(), 4100));
    live.hook(promptPayload("pos-1", "Second"));
    live.process.waitFor([](const json &s) { return !storageOk(s); });
    ASSERT_TRUE(limitFileSize(live.process.pid(), RLIM_INFINITY));
    ASSERT_EQ(httpPost(live.port, "/api/hide", json{{"id", "pos-1"}}.dump()).status, 200);
    const json st = live.process.waitFor([](const json &s) { return storageOk(s); });
    EXPECT_EQ(findSession(st, "pos-1")["vis"], "hidden");

    live.process.killHard();
    ASSERT_TRUE(live.process.start());
    EXPECT_EQ(findSession(live.process.state(), "pos-1")["vis"], "hidden");
}
