#include "Service.h"

#include "Clock.h"
#include "DashboardDocument.h"
#include "http/EntityTag.h"
#include "machines/Relay.h"
#include "reply/PaneReply.h"
#include "store/ChatLink.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace varnel::service {

using nlohmann::json;

namespace {

constexpr double kMaintainEvery = 60;
// How often the processes of open chats are looked at: a chat whose Claude Code died without a
// word shows closed within this long (and a poll).
constexpr double kDepartedEvery = 5;
// A limits refresh waits this long for a status line when the figures are old and a chat is
// active (so a fresh status line is likely on its way).
constexpr double kRefreshWait = 3;
constexpr double kLimitsFresh = 30;
constexpr double kChatActive = 120;
// How long a limits refresh waits for the other machines (the caller gives up at 20 s).
constexpr double kRemoteRefreshWait = 15;
// How long a mark or hide waits for another machine (the caller gives up at 4 s).
constexpr double kRemoteWriteWait = 3.5;
// While the data file cannot be opened, it is tried again this often.
constexpr double kReopenEvery = 5;
// A long stretch of spool lines (a backlog after downtime, or a flood) is applied this many at a
// time, letting polls be answered in between.
constexpr size_t kApplySlice = 1000;

bool samePosition(const SpoolPosition &a, const SpoolPosition &b)
{
    return a.generation == b.generation && a.offset == b.offset;
}

// What the user is told while nothing can be saved. Hook events are not lost meanwhile (they wait
// in the spool), but the user's marks and hides would be at the next restart.
std::string storageMessage(const Storage::Error &e)
{
    if (e.code == SQLITE_FULL || e.sysErrno == ENOSPC || e.sysErrno == EDQUOT)
        return "Non c'è più spazio per salvare i dati: il servizio lavora solo in memoria.";
    if (e.code == SQLITE_READONLY || e.code == SQLITE_PERM || e.sysErrno == EACCES
        || e.sysErrno == EPERM || e.sysErrno == EROFS)
        return "I dati sono in una cartella o in un file di sola lettura: il servizio lavora solo in memoria.";
    return "I dati non si possono salvare: il servizio lavora solo in memoria.";
}

HttpResponse jsonResponse(int status, const json &body)
{
    HttpResponse r;
    r.status = status;
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

} // namespace

Service::~Service()
{
    stop();
}

bool Service::start(int port, std::string &error)
{
    umask(077);
    if (paths_.dataDir.empty()) {
        error = "no home folder (HOME is not set)";
        return false;
    }
    // Without the folder no event can arrive; the service still answers (and looks again).
    if (!makeDirectories(paths_.spoolDir, 0700))
        std::fprintf(stderr, "varnel-service: cannot create %s: %s\n", paths_.spoolDir.c_str(),
                     std::strerror(errno));
    // Two services on one spool would each consume half of it. Where the lock file cannot be
    // made (a read-only folder) the folder itself is locked instead.
    lockFd_ = ::open(paths_.lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd_ < 0)
        lockFd_ = ::open(paths_.dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd_ < 0) {
        std::fprintf(stderr, "varnel-service: cannot lock %s: %s\n", paths_.lockFile.c_str(),
                     std::strerror(errno));
    } else if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? "another varnel-service is already running for this user"
                                     : "cannot lock " + paths_.lockFile + ": " + std::strerror(errno);
        return false;
    }

    const double now = wallSeconds();
    std::string note;
    Storage::Error openError;
    storage_ = Storage::open(paths_.database, now, &note, &openError);
    if (!note.empty())
        std::fprintf(stderr, "varnel-service: %s\n", note.c_str());
    Storage::Loaded loaded;
    if (storage_) {
        loaded = storage_->load();
        loadedFromFile_ = true;
    } else {
        // Keep answering from memory; what the file holds is still shown when it can be read.
        std::fprintf(stderr, "varnel-service: cannot open the data file (%s); working from memory\n",
                     openError.message.c_str());
        if (auto held = Storage::readOnly(paths_.database)) {
            loaded = std::move(*held);
            loadedFromFile_ = true;
        }
        storageError_ = openError;
        storageOk_ = false;
        nextOpenTry_ = monotonicSeconds() + kReopenEvery;
    }
    resumeFrom(loaded);
    permissionRoutes_.prepareKey();

    // Whatever arrived while we were down comes first, in order, before anyone can ask.
    drain();
    maintain(now);

    if (!http_.start(port, error))
        return false;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ingestThread_ = std::thread([this] { ingestLoop(); });
    // Another machine's chat that changes shows here as one of ours would.
    machines_.setOnChange([this] { http_.notifyChange(true); });
    machines_.start();
    return true;
}

void Service::stop()
{
    if (stopping_.exchange(true))
        return;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    if (ingestThread_.joinable())
        ingestThread_.join();
    http_.stop();
    machines_.stop();
    if (spool_)
        drain();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    wakeFd_ = -1;
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
}

int Service::waitForSignal()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    stop();
    return 0;
}

void Service::ingestLoop()
{
    const int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    constexpr uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO;
    if (in >= 0)
        inotify_add_watch(in, paths_.spoolDir.c_str(), mask);
    double lastMaintain = monotonicSeconds();
    double lastDeparted = 0; // at once: chats may have lost their client while we were down
    while (!stopping_) {
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {in, POLLIN, 0}};
        // Without inotify (or should a change slip by) the spool is still looked at every second.
        const int n = poll(fds, in >= 0 ? 2 : 1, 1000);
        if (stopping_)
            break;
        if (n > 0 && in >= 0 && (fds[1].revents & POLLIN)) {
            char buf[4096];
            while (::read(in, buf, sizeof buf) > 0) {
            }
        } else if (in >= 0) {
            // The folder may have been removed and made again: watch the one that is there now.
            makeDirectories(paths_.spoolDir, 0700);
            inotify_add_watch(in, paths_.spoolDir.c_str(), mask);
        }
        drain();
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (permissions_.expire(wallSeconds()))
                saveState();
        }
        if (monotonicSeconds() - lastDeparted >= kDepartedEvery) {
            lastDeparted = monotonicSeconds();
            closeDeparted(wallSeconds());
        }
        if (monotonicSeconds() - lastMaintain >= kMaintainEvery) {
            lastMaintain = monotonicSeconds();
            maintain(wallSeconds());
        }
        tellReaders(); // requests that expired, chats closed or purged
    }
    if (in >= 0)
        ::close(in);
}

namespace {

// What an alert or a counter follows in a chat: when this changes, readers are told at once.
std::string shownState(const Chat *c)
{
    if (!c)
        return {};
    return c->state + '\n' + c->ask + '\n' + c->manual + (c->hidden ? "\nhidden" : "");
}

} // namespace

void Service::applyLines(const std::vector<std::string> &lines, size_t from, size_t to)
{
    for (size_t i = from; i < std::min(to, lines.size()); ++i) {
        if (auto e = parseSpoolLine(lines[i])) {
            const std::string before = urgentChange_ ? std::string() : shownState(store_.find(e->sessionId));
            store_.apply(*e);
            permissions_.eventArrived(*e);
            if (!urgentChange_ && shownState(store_.find(e->sessionId)) != before)
                urgentChange_ = true;
        }
    }
}

void Service::tellReaders()
{
    bool changed = false, urgent = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        const uint64_t store = store_.version(), permissions = permissions_.version();
        urgent = urgentChange_ || permissions != toldPermissions_ || storageOk_ != toldStorageOk_;
        changed = urgent || store != toldStore_;
        toldStore_ = store;
        toldPermissions_ = permissions;
        toldStorageOk_ = storageOk_;
        urgentChange_ = false;
    }
    if (changed)
        http_.notifyChange(urgent);
}

void Service::applyInSlices(std::unique_lock<std::mutex> &lock, const std::vector<std::string> &lines)
{
    // Nothing is stored between slices: the changes go to the file only with the spool position
    // after the last line, so a crash in between neither loses nor repeats a line.
    applying_ = true;
    for (size_t from = 0; from < lines.size(); from += kApplySlice) {
        if (from > 0) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // let a waiting poll in
            lock.lock();
        }
        applyLines(lines, from, from + kApplySlice);
    }
    applying_ = false;
}

bool Service::saveState()
{
    if (applying_)
        return storage_ != nullptr; // saved with the position once the slices are all applied
    Storage::Batch batch;
    for (const std::string &id : store_.takeDirtyChats()) {
        const Chat *c = store_.find(id);
        batch.chats.emplace_back(id, c ? ChatStore::toRecord(*c) : json(nullptr));
    }
    if (store_.takeDirtyLimits())
        batch.limits = store_.limitsRecord();
    if (!samePosition(consumed_, saved_))
        batch.spool = consumed_;
    if (lateDirty_)
        batch.late = std::vector<std::string>(lateApplied_.begin(), lateApplied_.end());
    batch.answers = permissions_.takeRecords();
    if (batch.empty())
        return storage_ != nullptr;

    const bool saved = storage_ && storage_->save(batch);
    if (saved) {
        saved_ = consumed_;
        lateDirty_ = false;
    } else {
        // The state in memory is right; what could not be written goes with the next try.
        for (const auto &[id, record] : batch.chats)
            store_.markDirty(id);
        if (batch.limits)
            store_.markLimitsDirty();
        permissions_.giveBack(std::move(batch.answers));
    }
    reportStorage(saved);
    return saved;
}

void Service::reportStorage(bool saved)
{
    if (saved) {
        if (!storageOk_) {
            storageOk_ = true;
            storageError_ = {};
            cachedState_.body.reset();
            std::fprintf(stderr, "varnel-service: the data is saved again\n");
        }
        return;
    }
    const Storage::Error error = storage_ ? storage_->lastError() : storageError_;
    // Once per trouble, not at every try.
    if (storageOk_ || storageMessage(error) != storageMessage(storageError_)) {
        std::fprintf(stderr, "varnel-service: cannot save the data (%s); keeping it in memory and trying again\n",
                     error.message.c_str());
        cachedState_.body.reset();
    }
    storageOk_ = false;
    storageError_ = error;
}

json Service::storageStatus() const
{
    if (storageOk_)
        return {{"ok", true}};
    return {{"ok", false}, {"message", storageMessage(storageError_)}};
}

void Service::resumeFrom(const Storage::Loaded &loaded)
{
    std::vector<Chat> chats;
    for (const json &r : loaded.chats) {
        if (auto c = ChatStore::fromRecord(r))
            chats.push_back(std::move(*c));
    }
    store_.restore(std::move(chats), loaded.limits);
    spool_ = std::make_unique<SpoolReader>(paths_, loaded.spool);
    consumed_ = saved_ = loaded.spool;
    lateApplied_.clear();
    lateApplied_.insert(loaded.late.begin(), loaded.late.end());
    lateDirty_ = false;
}

void Service::reopenStorage()
{
    if (storage_ || monotonicSeconds() < nextOpenTry_)
        return;
    nextOpenTry_ = monotonicSeconds() + kReopenEvery;
    std::string note;
    Storage::Error error;
    std::unique_ptr<Storage> opened = Storage::open(paths_.database, wallSeconds(), &note, &error);
    std::lock_guard<std::mutex> lock(mu_);
    if (!opened) {
        storageError_ = error;
        return;
    }
    if (!note.empty())
        std::fprintf(stderr, "varnel-service: %s\n", note.c_str());
    Storage::Loaded held = opened->load();
    if (!loadedFromFile_ && (!held.chats.empty() || held.spool.generation >= 0)) {
        // The file holds a history this memory never saw (it could not be read at the start):
        // carry on from it exactly as a restart would, replaying the spool from where it stopped.
        resumeFrom(held);
    } else {
        // Memory is the newest state: all of it goes to the file.
        store_.markAllDirty();
        saved_ = {-2, -1};
        lateDirty_ = true;
    }
    storage_ = std::move(opened);
    loadedFromFile_ = true;
}

void Service::drain()
{
    std::lock_guard<std::mutex> one(drainMu_);
    if (!spool_)
        return;
    reopenStorage();

    // Side files hold lines written while the spool was being emptied, so before anything now in
    // the spool: they go first.
    const std::vector<std::string> late = spool_->lateFiles();
    SpoolPosition next;
    std::vector<std::string> lines = spool_->readNew(next);
    const bool moved = !samePosition(next, spool_->position());
    std::vector<std::string> stored;
    {
        std::unique_lock<std::mutex> lock(mu_);
        for (const std::string &file : late) {
            const std::string name = file.substr(file.find_last_of('/') + 1);
            if (!lateApplied_.insert(name).second)
                continue; // applied already; removed once that is stored
            applyLines(SpoolReader::readLines(file));
            lateDirty_ = true;
        }
        if (moved) {
            applyInSlices(lock, lines);
            spool_->commit(next);
            consumed_ = next;
        }
        if (saveState())
            stored.assign(lateApplied_.begin(), lateApplied_.end());
    }
    if (!stored.empty()) {
        for (const std::string &name : stored)
            ::unlink((paths_.spoolDir + "/" + name).c_str());
        std::lock_guard<std::mutex> lock(mu_);
        for (const std::string &name : stored)
            lateApplied_.erase(name);
        lateDirty_ = true;
    }

    // The spool is emptied only while its position can be stored: were it emptied with the
    // position unsaved, a restart would read the next file from a position it never had.
    bool canRotate = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        canRotate = storage_ && storageOk_ && samePosition(consumed_, saved_);
    }
    if (canRotate && spool_->wantsRotation()) {
        SpoolPosition fresh;
        const bool rotated = spool_->rotate(
            [this](const std::vector<std::string> &rest, const SpoolPosition &end) {
                std::lock_guard<std::mutex> lock(mu_);
                applyLines(rest);
                consumed_ = end;
                return saveState();
            },
            fresh);
        if (rotated) {
            std::lock_guard<std::mutex> lock(mu_);
            consumed_ = fresh;
            saveState();
        }
    }
    limitsArrived_.notify_all();
    tellReaders();
}

void Service::maintain(double now)
{
    {
        std::lock_guard<std::mutex> one(drainMu_); // the reader may be replaced by a drain
        if (spool_)
            spool_->removeStalePartials(now);
    }
    std::lock_guard<std::mutex> lock(mu_);
    store_.purge(now);
    saveState();
}

void Service::closeDeparted(double now)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (!store_.closeDeparted(now, livenessOf).empty()) {
        urgentChange_ = true;
        saveState();
    }
}

Service::StateAnswer Service::stateAnswer(double now)
{
    const auto second = static_cast<long long>(now);
    // Taken before the lock: a copy of each machine, never a wait for one.
    const uint64_t machinesVersion = machines_.version();
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t version = store_.version(), permissions = permissions_.version();
    if (cachedState_.body && cachedVersion_ == version && cachedSecond_ == second
        && cachedPermissions_ == permissions && cachedMachines_ == machinesVersion)
        return cachedState_;
    json j = store_.state(now);
    permissionRoutes_.attach(j);
    j["version"] = VARNEL_VERSION;
    j["storage"] = storageStatus();
    // The other machines' chats (thousands of them, with many machines) are merged and the
    // answer written out without the store's lock, so hook events and polls never wait on it.
    lock.unlock();
    mergeMachines(j, machines_.copies());
    // The tag is made of everything but "now", the one field that moves by itself every
    // second: a reader holding an answer that differs only there has nothing new to read.
    // Everything else counts, whichever part (this machine, another one, a permission
    // request, the storage) it came from, and whatever the instant changes in it (a limit
    // that has reset) too.
    json stamp = std::move(j["now"]);
    j.erase("now");
    StateAnswer fresh;
    fresh.tag = weakEntityTag(j.dump(-1, ' ', false, json::error_handler_t::replace));
    j["now"] = std::move(stamp);
    fresh.body = std::make_shared<const std::string>(j.dump(-1, ' ', false, json::error_handler_t::replace));
    lock.lock();
    // Kept with the versions it was made from: a change meanwhile makes the next reader build anew.
    cachedState_ = fresh;
    cachedVersion_ = version;
    cachedPermissions_ = permissions;
    cachedSecond_ = second;
    cachedMachines_ = machinesVersion;
    return fresh;
}

std::string Service::socketPoll(const std::string &held)
{
    const StateAnswer state = stateAnswer(wallSeconds());
    std::string out = "{\"tag\":" + json(state.tag).dump();
    if (!ifNoneMatchHits(held, state.tag))
        out += ",\"state\":" + *state.body;
    return out + "}";
}

HttpResponse Service::refreshLimits()
{
    // The other machines refresh meanwhile: the freshest figures win, wherever they come from.
    auto others = std::async(std::launch::async, [this] { machines_.refreshLimits(kRemoteRefreshWait); });
    drain();
    std::unique_lock<std::mutex> lock(mu_);
    const double now = wallSeconds();
    const double seen = store_.limitsSeenAt();
    if (now - seen > kLimitsFresh && now - store_.lastStatusAt() < kChatActive) {
        limitsArrived_.wait_for(lock, std::chrono::duration<double>(kRefreshWait),
                                [&] { return store_.limitsSeenAt() > seen; });
    }
    lock.unlock();
    others.wait();
    lock.lock();
    const double at = wallSeconds();
    json limits = store_.limits(at);
    mergeLimits(limits, machines_.copies());
    return jsonResponse(200, {{"ok", true},
                              {"limits", std::move(limits)},
                              {"fresh", at - store_.limitsSeenAt() <= kLimitsFresh}});
}

HttpResponse Service::ingest(const HttpRequest &req)
{
    const EventKind kind = req.path == "/api/status" ? EventKind::Status : EventKind::Hook;
    const std::string line = makeSpoolLine(kind, req.body, Hints{}, wallSeconds());
    if (line.empty())
        return errorResponse(400, "not a usable hook or status-line payload");
    const AppendResult r = appendToSpool(paths_, line, false, monotonicSeconds() + 0.5);
    if (r == AppendResult::Failed || r == AppendResult::Dropped)
        return errorResponse(503, "the spool cannot take the event");
    return jsonResponse(202, {{"ok", true}});
}

HttpResponse Service::handle(const HttpRequest &req)
{
    HttpResponse r = route(req);
    // A change a request made (a mark, a hide, a permission request opened, answered or given
    // up) is told to the readers before its own answer leaves, so it shows everywhere at once.
    if (req.path != "/api/state")
        tellReaders();
    return r;
}

HttpResponse Service::route(const HttpRequest &req)
{
    const bool get = req.method == "GET", post = req.method == "POST";
    if (req.path == "/") {
        if (!get)
            return errorResponse(405, "method not allowed");
        HttpResponse r;
        r.contentType = "text/html; charset=utf-8";
        r.body = std::string(dashboardDocument());
        return r;
    }
    if (req.path == "/api/health") {
        if (!get)
            return errorResponse(405, "method not allowed");
        std::lock_guard<std::mutex> lock(mu_);
        return jsonResponse(200, {{"ok", true}, {"version", VARNEL_VERSION}, {"storage", storageStatus()}});
    }
    if (req.path == kRelayAnswerPath && post) {
        // A request of another machine's chat is answered there: checked here with this
        // machine's key, as any answer, and passed on without it.
        const json body = json::parse(req.body, nullptr, false);
        const auto id = body.is_object() ? body.find("id") : body.end();
        if (id != body.end() && id->is_string() && isRemoteChatId(id->get_ref<const std::string &>())) {
            if (!permissionRoutes_.fromVarnel(req))
                return errorResponse(403, "only Varnel's own interface may do this");
            json passed = json::object();
            for (const char *key : {"behavior", "origin", "answers"})
                if (body.contains(key))
                    passed[key] = body[key];
            return forwardToMachine(req.path, passed, id->get<std::string>());
        }
    }
    if (req.path.rfind("/api/permission", 0) == 0)
        return permissionRoutes_.handle(req);
    if (req.path == "/api/reply")
        return reply(req);
    if (req.path == "/api/state") {
        if (!get)
            return errorResponse(405, "method not allowed");
        const StateAnswer state = stateAnswer(wallSeconds());
        HttpResponse r;
        r.etag = state.tag;
        const auto held = req.headers.find("if-none-match");
        if (held != req.headers.end() && ifNoneMatchHits(held->second, state.tag))
            r.status = 304;
        else
            r.body = *state.body;
        return r;
    }
    const bool write = req.path == "/api/mark" || req.path == "/api/hide"
                       || req.path == "/api/limits/refresh" || req.path == "/api/hook"
                       || req.path == "/api/status" || req.path == "/api/machines/add"
                       || req.path == "/api/machines/remove";
    if (!write)
        return errorResponse(404, "not found");
    if (!post)
        return errorResponse(405, "method not allowed");
    if (req.path == "/api/hook" || req.path == "/api/status")
        return ingest(req);
    if (req.path == "/api/limits/refresh")
        return refreshLimits();
    if (req.path == "/api/machines/add" || req.path == "/api/machines/remove")
        return changeMachines(req);

    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return errorResponse(400, "the body must be a JSON object");
    const auto id = body.find("id");
    if (id == body.end() || !id->is_string() || id->get_ref<const std::string &>().empty())
        return errorResponse(400, "\"id\" must be a chat id");
    std::string mode;
    if (req.path == "/api/mark") {
        const auto m = body.find("mode");
        if (m == body.end() || !m->is_string())
            return errorResponse(400, "\"mode\" must be \"needs\", \"done\" or \"clear\"");
        mode = m->get<std::string>();
    }
    if (isRemoteChatId(id->get_ref<const std::string &>()))
        return forwardToMachine(req.path, body, id->get<std::string>());

    std::lock_guard<std::mutex> lock(mu_);
    const double now = wallSeconds();
    if (req.path == "/api/mark") {
        switch (store_.mark(id->get<std::string>(), mode, now)) {
        case MarkResult::BadMode:
            return errorResponse(400, "\"mode\" must be \"needs\", \"done\" or \"clear\"");
        case MarkResult::UnknownChat:
            return errorResponse(404, "no such chat");
        case MarkResult::Ok:
            break;
        }
    } else if (!store_.hide(id->get<std::string>(), now)) {
        return errorResponse(404, "no such chat");
    }
    urgentChange_ = true; // what the user just did shows everywhere at once
    saveState();
    return jsonResponse(200, {{"ok", true}});
}

HttpResponse Service::reply(const HttpRequest &req)
{
    if (req.method != "POST")
        return errorResponse(405, "method not allowed");
    // The page is served here and calls /api/ itself: only the application, with the key, types.
    if (!permissionRoutes_.fromVarnel(req))
        return errorResponse(403, "only Varnel's own interface may do this");
    const json body = json::parse(req.body, nullptr, false);
    const auto text = body.is_object() ? body.find("text") : body.end();
    if (!body.is_object() || text == body.end() || !text->is_string() || !replyFits(text->get<std::string>()))
        return errorResponse(400, "\"text\" must be one line of text");
    const std::string id = body.value("id", json()).is_string() ? body["id"].get<std::string>() : "";
    Pane pane;
    ClientProcess client;
    {
        std::lock_guard<std::mutex> lock(mu_);
        const Chat *chat = id.empty() || id[0] == '@' ? nullptr : store_.find(id);
        if (!chat)
            return errorResponse(404, "no such chat on this machine");
        const bool waits = chat->manual.empty() && chat->state == "needs_you"
                           && chat->ask == "write";
        if (!waits)
            return jsonResponse(409, {{"error", "La chat non aspetta un tuo messaggio."}});
        pane = paneOfLink(chat->link, socketRootsFromEnvironment());
        client = chat->client;
    }
    const std::string refused = sendReply(pane, client, text->get<std::string>());
    if (!refused.empty())
        return jsonResponse(409, {{"error", refused}});
    return jsonResponse(200, {{"ok", true}});
}

HttpResponse Service::changeMachines(const HttpRequest &req)
{
    const json body = json::parse(req.body, nullptr, false);
    const auto d = body.is_object() ? body.find("destination") : body.end();
    if (d == body.end() || !d->is_string())
        return errorResponse(400, "\"destination\" must be the machine's ssh destination");
    std::string error;
    const bool ok = req.path == "/api/machines/add" ? machines_.add(d->get<std::string>(), error)
                                                    : machines_.remove(d->get<std::string>(), error);
    if (!ok)
        return errorResponse(400, error);
    return jsonResponse(200, {{"ok", true}});
}

HttpResponse Service::forwardToMachine(const std::string &path, json body, const std::string &remoteName)
{
    std::string remoteId;
    const auto machine = machines_.owner(remoteName, remoteId);
    if (!machine)
        return errorResponse(404, "no such chat");
    body["id"] = remoteId;
    const LoopbackAnswer a = machine->call("POST", path, body.dump(), kRemoteWriteWait);
    if (a.status == 0)
        return errorResponse(503, "la macchina " + machine->name() + " non risponde: " + a.error);
    HttpResponse r;
    r.status = a.status;
    r.body = a.body;
    return r;
}

int runServe()
{
    // Signals are taken by waitForSignal; every thread started from here inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) must turn into a failed write we report, not a dead service.
    std::signal(SIGXFSZ, SIG_IGN);

    const int port = portFromEnvironment();
    Service service(pathsFromEnvironment());
    std::string error;
    if (!service.start(port, error)) {
        std::fprintf(stderr, "varnel-service: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "varnel-service %s: listening on http://127.0.0.1:%d\n", VARNEL_VERSION, port);
    return service.waitForSignal();
}

} // namespace varnel::service
