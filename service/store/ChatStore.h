#pragma once
// What the service knows: the chats and the plan limits, kept, capped and answered for. What an
// event makes of a chat is in ChatRules.h. Plain data, no locking, no clock: every operation
// takes the instant it happens at.
#include "store/Chat.h"
#include "store/ChatLink.h"
#include "store/Event.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace varnel::service {

// How long closed chats stay listed, how long a silent chat is kept, and how many chats at most.
constexpr double kClosedKeepSeconds = 86400;
constexpr double kIdleKeepSeconds = 14 * 86400;
constexpr size_t kMaxChats = 2000;
// Which of two chats goes first when the store is over its cap: closed ones, then those silent
// since their first event, then the longest silent.
bool evictsBefore(const Chat &a, const Chat &b);

enum class MarkResult { Ok, UnknownChat, BadMode };

class ChatStore {
public:
    // Applies one event; false when it changed nothing.
    bool apply(const Event &event);
    MarkResult mark(const std::string &id, const std::string &mode, double now);
    bool hide(const std::string &id, double now);
    // Drops closed chats after a day, silent chats after two weeks and the oldest beyond the cap.
    std::vector<std::string> purge(double now);
    // Closes the open chats whose Claude Code process has ended without saying so; `probe` tells
    // whether a recorded process still runs. Returns the chats it closed.
    template <class Probe>
    std::vector<std::string> closeDeparted(double now, Probe probe);

    // The answer of GET /api/state at `now` (without "version").
    nlohmann::json state(double now) const;
    nlohmann::json limits(double now) const;

    // Changes since the last call, for the storage: chats to write (or delete, when absent).
    std::set<std::string> takeDirtyChats();
    bool takeDirtyLimits();
    void markDirty(const std::string &id) { dirty_.insert(id); }
    void markLimitsDirty() { limitsDirty_ = true; }
    // Everything counts as changed (for a data file that missed all of it).
    void markAllDirty()
    {
        for (const auto &entry : chats_)
            dirty_.insert(entry.first);
        limitsDirty_ = true;
    }
    // Counts every change; lets the HTTP side cache its answer.
    uint64_t version() const { return version_; }
    // When the freshest rate limits arrived (0 when none ever did).
    double limitsSeenAt() const;
    double lastStatusAt() const { return lastStatusAt_; }

    const Chat *find(const std::string &id) const;
    // Where the sockets named in chat links may live (see ChatLink.h).
    void setSocketRoots(std::vector<std::string> roots) { socketRoots_ = std::move(roots); }
    size_t size() const { return chats_.size(); }

    // Persistence: a chat and the limits as JSON records, and back. Unusable records are refused.
    static nlohmann::json toRecord(const Chat &chat);
    static std::optional<Chat> fromRecord(const nlohmann::json &record);
    nlohmann::json limitsRecord() const;
    void restore(std::vector<Chat> chats, const nlohmann::json &limitsRecord);

private:
    bool applyHook(const Event &e);
    void close(Chat &c, double now);
    bool applyStatus(const Event &e);
    void touch(const std::string &id);
    Chat &chatFor(const Event &e, bool &created);
    // Drops chats in the order of evictsBefore until the cap holds (with a little room), never
    // `keep`.
    void dropBeyondCap(const std::string &keep);

    std::map<std::string, Chat> chats_;
    std::map<std::string, LimitWindow> limits_;
    std::set<std::string> dirty_;
    bool limitsDirty_ = false;
    uint64_t version_ = 0;
    double lastStatusAt_ = 0;
    std::vector<std::string> socketRoots_ = socketRootsFromEnvironment();
};

template <class Probe>
std::vector<std::string> ChatStore::closeDeparted(double now, Probe probe)
{
    std::vector<std::string> closed;
    for (auto &[id, c] : chats_) {
        if (c.state != "closed" && c.client.known() && probe(c.client) == ProcessLiveness::Gone) {
            close(c, now);
            touch(id);
            closed.push_back(id);
        }
    }
    return closed;
}

} // namespace varnel::service
