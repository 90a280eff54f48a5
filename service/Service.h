#pragma once
// `varnel-service serve`: the long-running service. It owns the chat store, its database, the
// spool reader and the HTTP front, and keeps them consistent under one lock.
#include "http/HttpServer.h"
#include "machines/Machines.h"
#include "Paths.h"
#include "permissions/PermissionDesk.h"
#include "permissions/PermissionRoutes.h"
#include "store/ChatStore.h"
#include "store/Spool.h"
#include "store/Storage.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace varnel::service {

class Service {
public:
    explicit Service(Paths paths) : paths_(std::move(paths)) {}
    ~Service();

    // Opens the data, replays the spool and starts listening. False with `error` on failure.
    bool start(int port, std::string &error);
    // Runs until SIGTERM or SIGINT.
    int waitForSignal();
    void stop();

    // Consumes whatever the spool holds now. Safe to call from any thread.
    void drain();
    HttpResponse handle(const HttpRequest &req);

private:
    HttpResponse route(const HttpRequest &req);
    void ingestLoop();
    void applyLines(const std::vector<std::string> &lines, size_t from = 0, size_t to = SIZE_MAX);
    // Tells the readers (the application, the page) when what they show has changed since they
    // were last told. Without mu_ held.
    void tellReaders();
    // Applies many lines with mu_ held by `lock`, letting it go between slices.
    void applyInSlices(std::unique_lock<std::mutex> &lock, const std::vector<std::string> &lines);
    // Stores every change not yet stored, with the spool position it goes with. On failure the
    // changes stay pending (and are tried again) and the failure is reported. With mu_ held.
    bool saveState();
    void reportStorage(bool saved); // with mu_ held
    nlohmann::json storageStatus() const; // with mu_ held
    // Takes up what the data file held, as a start does: chats, limits, spool position.
    void resumeFrom(const Storage::Loaded &loaded);
    void reopenStorage(); // with drainMu_ held
    void maintain(double now);
    void closeDeparted(double now);
    // The state answer at `now` and its tag; the same shared body for every poll of one second.
    struct StateAnswer {
        std::shared_ptr<const std::string> body;
        std::string tag;
    };
    StateAnswer stateAnswer(double now);
    // A state poll over the page's socket (/live): the tag the page holds in, {"tag"} out while
    // that is still the answer, {"tag", "state"} with the whole answer otherwise.
    std::string socketPoll(const std::string &held);
    HttpResponse refreshLimits();
    HttpResponse ingest(const HttpRequest &req);
    HttpResponse changeMachines(const HttpRequest &req);
    // A short reply of the user's, typed into the pane of a local chat that waits for its next
    // prompt (reply/PaneReply.h); only from Varnel's interface.
    HttpResponse reply(const HttpRequest &req);
    // Passes a request about another machine's chat (or its permission request) to that machine,
    // with `body`'s "id" made the id there. Nothing of the request but `body` goes.
    HttpResponse forwardToMachine(const std::string &path, nlohmann::json body, const std::string &remoteName);

    Paths paths_;
    int lockFd_ = -1;
    std::mutex mu_; // the store, the storage and the cached answer
    ChatStore store_;
    // Null while the data file cannot be opened: the service then works from memory.
    std::unique_ptr<Storage> storage_;
    bool loadedFromFile_ = false; // what is in memory grew from the data file's contents
    Storage::Error storageError_;
    bool storageOk_ = true;
    double nextOpenTry_ = 0;
    std::unique_ptr<SpoolReader> spool_;
    // How far the spool's lines are applied to the store, and how far that is stored.
    SpoolPosition consumed_, saved_;
    // Side files of the spool applied to the store; removed once that is stored.
    std::set<std::string> lateApplied_;
    bool lateDirty_ = false;
    bool applying_ = false; // lines are being applied in slices: nothing may be stored meanwhile
    std::mutex drainMu_; // one drain at a time
    std::condition_variable limitsArrived_;
    StateAnswer cachedState_;
    uint64_t cachedVersion_ = ~0ULL;
    long long cachedSecond_ = -1;
    uint64_t cachedMachines_ = ~0ULL;
    // The machines watched over ssh; their chats join this machine's in every state answer.
    Machines machines_{paths_.dataDir + "/machines.json"};
    HttpServer http_{[this](const HttpRequest &r) { return handle(r); },
                     SocketRoute{"/live", [this](const std::string &held) { return socketPoll(held); }}};
    std::thread ingestThread_;
    std::atomic<bool> stopping_{false};
    int wakeFd_ = -1; // eventfd that ends the ingest loop's wait
    PermissionDesk permissions_; // under mu_
    uint64_t cachedPermissions_ = ~0ULL;
    // What the readers were last told about (under mu_): the store's and the permissions'
    // versions and the storage's health; and whether a chat's state changed since, or the user
    // did something, which readers hear of without delay.
    uint64_t toldStore_ = 0, toldPermissions_ = 0;
    bool toldStorageOk_ = true;
    bool urgentChange_ = false;
    // Permission requests answered from Varnel.
    PermissionRoutes permissionRoutes_{paths_, mu_, permissions_, [this] { drain(); }, [this] { saveState(); }};
};

int runServe();

} // namespace varnel::service
