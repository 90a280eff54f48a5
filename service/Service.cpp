#include "Service.h"

#include "Clock.h"
#include "Page.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::service {

using nlohmann::json;

namespace {

constexpr double kMaintainEvery = 60;
// A limits refresh waits this long for a status line when the figures are old and a chat is
// active (so a fresh status line is likely on its way).
constexpr double kRefreshWait = 3;
constexpr double kLimitsFresh = 30;
constexpr double kChatActive = 120;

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
    if (!makeDirectories(paths_.spoolDir, 0700)) {
        error = "cannot create " + paths_.spoolDir;
        return false;
    }
    // Two services on one spool would each consume half of it.
    lockFd_ = ::open(paths_.lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0 || flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        error = "another varnel-service is already running for this user";
        return false;
    }

    const double now = wallSeconds();
    std::string note;
    storage_ = Storage::open(paths_.database, now, &note);
    if (!storage_) {
        error = "cannot open the data file " + paths_.database;
        return false;
    }
    if (!note.empty())
        std::fprintf(stderr, "varnel-service: %s\n", note.c_str());
    Storage::Loaded loaded = storage_->load();
    std::vector<Chat> chats;
    for (const json &r : loaded.chats) {
        if (auto c = ChatStore::fromRecord(r))
            chats.push_back(std::move(*c));
    }
    store_.restore(std::move(chats), loaded.limits);
    spool_ = std::make_unique<SpoolReader>(paths_, loaded.spool);

    // Whatever arrived while we were down comes first, in order, before anyone can ask.
    drain();
    maintain(now);

    if (!http_.start(port, error))
        return false;
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ingestThread_ = std::thread([this] { ingestLoop(); });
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
    if (spool_ && storage_)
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
        if (monotonicSeconds() - lastMaintain >= kMaintainEvery) {
            lastMaintain = monotonicSeconds();
            maintain(wallSeconds());
        }
    }
    if (in >= 0)
        ::close(in);
}

void Service::applyLines(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        if (auto e = parseSpoolLine(line))
            store_.apply(*e);
    }
}

Storage::Batch Service::takeBatch()
{
    Storage::Batch batch;
    for (const std::string &id : store_.takeDirtyChats()) {
        const Chat *c = store_.find(id);
        batch.chats.emplace_back(id, c ? ChatStore::toRecord(*c) : json(nullptr));
    }
    if (store_.takeDirtyLimits())
        batch.limits = store_.limitsRecord();
    return batch;
}

bool Service::saveOrKeep(const Storage::Batch &batch)
{
    if (storage_->save(batch))
        return true;
    // The state in memory is right; what could not be written is written with the next batch.
    for (const auto &[id, record] : batch.chats)
        store_.markDirty(id);
    if (batch.limits)
        store_.markLimitsDirty();
    return false;
}

void Service::drain()
{
    std::lock_guard<std::mutex> one(drainMu_);
    if (!spool_ || !storage_)
        return;

    SpoolPosition next;
    std::vector<std::string> lines = spool_->readNew(next);
    const bool moved = next.generation != spool_->position().generation
                       || next.offset != spool_->position().offset;
    if (moved) {
        std::lock_guard<std::mutex> lock(mu_);
        applyLines(lines);
        Storage::Batch batch = takeBatch();
        batch.spool = next;
        // Should the write fail, the state in memory is still right and is written next time.
        saveOrKeep(batch);
        spool_->commit(next);
    }

    for (const std::string &file : spool_->lateFiles()) {
        const auto late = SpoolReader::readLines(file);
        std::lock_guard<std::mutex> lock(mu_);
        applyLines(late);
        saveOrKeep(takeBatch());
        ::unlink(file.c_str());
    }

    if (spool_->wantsRotation()) {
        SpoolPosition fresh;
        const bool rotated = spool_->rotate(
            [this](const std::vector<std::string> &rest, const SpoolPosition &end) {
                std::lock_guard<std::mutex> lock(mu_);
                applyLines(rest);
                Storage::Batch batch = takeBatch();
                batch.spool = end;
                return storage_->save(batch);
            },
            fresh);
        if (rotated) {
            Storage::Batch batch;
            batch.spool = fresh;
            std::lock_guard<std::mutex> lock(mu_);
            storage_->save(batch);
        }
    }
    limitsArrived_.notify_all();
}

void Service::maintain(double now)
{
    if (spool_)
        spool_->removeStalePartials(now);
    std::lock_guard<std::mutex> lock(mu_);
    store_.purge(now);
    saveOrKeep(takeBatch());
}

std::shared_ptr<const std::string> Service::stateBody(double now)
{
    const auto second = static_cast<long long>(now);
    std::lock_guard<std::mutex> lock(mu_);
    if (!cachedState_ || cachedVersion_ != store_.version() || cachedSecond_ != second) {
        json j = store_.state(now);
        j["version"] = VARNEL_VERSION;
        cachedState_ = std::make_shared<const std::string>(
            j.dump(-1, ' ', false, json::error_handler_t::replace));
        cachedVersion_ = store_.version();
        cachedSecond_ = second;
    }
    return cachedState_;
}

HttpResponse Service::refreshLimits()
{
    drain();
    std::unique_lock<std::mutex> lock(mu_);
    const double now = wallSeconds();
    const double seen = store_.limitsSeenAt();
    if (now - seen > kLimitsFresh && now - store_.lastStatusAt() < kChatActive) {
        limitsArrived_.wait_for(lock, std::chrono::duration<double>(kRefreshWait),
                                [&] { return store_.limitsSeenAt() > seen; });
    }
    const double at = wallSeconds();
    return jsonResponse(200, {{"ok", true},
                              {"limits", store_.limits(at)},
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
    const bool get = req.method == "GET", post = req.method == "POST";
    if (req.path == "/") {
        if (!get)
            return errorResponse(405, "method not allowed");
        HttpResponse r;
        r.contentType = "text/html; charset=utf-8";
        r.body = std::string(pageHtml());
        return r;
    }
    if (req.path == "/api/health") {
        if (!get)
            return errorResponse(405, "method not allowed");
        return jsonResponse(200, {{"ok", true}, {"version", VARNEL_VERSION}});
    }
    if (req.path == "/api/state") {
        if (!get)
            return errorResponse(405, "method not allowed");
        HttpResponse r;
        r.body = *stateBody(wallSeconds());
        return r;
    }
    const bool write = req.path == "/api/mark" || req.path == "/api/hide"
                       || req.path == "/api/limits/refresh" || req.path == "/api/hook"
                       || req.path == "/api/status";
    if (!write)
        return errorResponse(404, "not found");
    if (!post)
        return errorResponse(405, "method not allowed");
    if (req.path == "/api/hook" || req.path == "/api/status")
        return ingest(req);
    if (req.path == "/api/limits/refresh")
        return refreshLimits();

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
    saveOrKeep(takeBatch());
    return jsonResponse(200, {{"ok", true}});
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
