/*
 * Holds permission requests by id and moves each from pending to a final status, with a record of
 * every such move. All of these moves go through finish, which does not look at the old status, so
 * its callers check for "pending" first. A finished request stays in the map until poll hands its
 * status to the hook, or until expire drops it uncollected.
 */
#include "permissions/PermissionDesk.h"

#include "permissions/PermissionAsk.h"

#include <utility>

namespace varnel::service {

using nlohmann::json;

namespace {

// An answer the hook never collected (it ended meanwhile) is kept this long, then forgotten.
constexpr double kFinishedKeepSeconds = 60;
// Records waiting for a data file that cannot be written are kept up to this many (the newest).
constexpr size_t kMaxUnsavedRecords = 1000;

} // namespace

std::optional<std::string> PermissionDesk::open(const std::string &id, const std::string &sessionId,
                                                const std::string &agentId, json ask, double now)
{
    // The older request is only marked, not erased, so its hook still reads "ended" at its next
    // poll. It stays ended even if the new one is refused below.
    for (auto &[key, r] : requests_) {
        if (r.status == "pending" && r.sessionId == sessionId && r.agentId == agentId)
            finish(r, "ended", "terminal", now);
    }
    // Finished requests not yet collected take up room too; expire may free some, hence the second
    // check of the size.
    if (requests_.size() >= kMaxPendingRequests)
        expire(now);
    if (requests_.size() >= kMaxPendingRequests || requests_.count(id))
        return std::nullopt;
    PermissionRequest r;
    r.id = id;
    r.sessionId = sessionId;
    r.agentId = agentId;
    r.ask = std::move(ask);
    // The opening counts as a first poll; with polledAt left at 0, expire would take the request
    // for abandoned at once.
    r.openedAt = r.polledAt = now;
    requests_.emplace(id, std::move(r));
    ++version_;
    return id;
}

std::optional<std::string> PermissionDesk::poll(const std::string &id, double now, json *answers)
{
    const auto it = requests_.find(id);
    if (it == requests_.end())
        return std::nullopt;
    it->second.polledAt = now;
    // Status and answers are copied out before the erase below destroys the request.
    std::string status = it->second.status;
    if (answers)
        *answers = it->second.answers;
    if (status != "pending")
        requests_.erase(it);
    return status;
}

AnswerResult PermissionDesk::answer(const std::string &id, const std::string &behavior,
                                    const std::string &origin, double now, const json &answers)
{
    const auto it = requests_.find(id);
    if (it == requests_.end())
        return AnswerResult::Unknown;
    if (it->second.status != "pending")
        return AnswerResult::NotPending;
    // Claude's questions take answers, each of them; a permission takes none.
    const auto questions = it->second.ask.find("questions");
    // This comes before any change, so an unfit answer leaves the request pending and another may
    // follow. Questions cannot be denied here: "deny" is unfit for them.
    if (questions != it->second.ask.end()
            ? behavior != "allow" || !answersFit(*questions, answers)
            : !answers.is_null())
        return AnswerResult::Unfit;
    it->second.answers = answers;
    // `behavior` becomes the status unchecked, so the caller must have limited it to "allow" or
    // "deny".
    finish(it->second, behavior, origin, now);
    return AnswerResult::Ok;
}

bool PermissionDesk::eventArrived(const Event &e)
{
    if (e.kind != EventKind::Hook || e.name == "Notification")
        return false;
    bool changed = false;
    for (auto &[id, r] : requests_) {
        if (r.status == "pending" && r.sessionId == e.sessionId && r.agentId == e.agentId) {
            finish(r, "ended", "terminal", e.t);
            changed = true;
        }
    }
    return changed;
}

bool PermissionDesk::endAll(double now)
{
    bool changed = false;
    for (auto &[id, r] : requests_) {
        if (r.status == "pending") {
            finish(r, "ended", "switch", now);
            changed = true;
        }
    }
    return changed;
}

bool PermissionDesk::expire(double now)
{
    bool changed = false;
    for (auto it = requests_.begin(); it != requests_.end();) {
        PermissionRequest &r = it->second;
        // A hook silent for 4 s ends its request: as "timeout" if it opened 574 s ago, as
        // "terminal" if 10 s ago.
        if (r.status == "pending" && now - r.polledAt > kAbandonedAfterSeconds) {
            // Claude Code ended the hook: the dialog was answered at the terminal, or the hook's
            // time ran out. Either way no answer can be delivered any more.
            finish(r, "ended", now - r.openedAt >= kPermissionWaitSeconds ? "timeout" : "terminal",
                   now);
            changed = true;
        }
        // The time runs from the last poll, not from the answer. A request just ended above can go
        // in the same pass if its hook was silent for over 60 s.
        if (r.status != "pending" && now - r.polledAt > kFinishedKeepSeconds) {
            it = requests_.erase(it);
            continue;
        }
        ++it;
    }
    return changed;
}

const PermissionRequest *PermissionDesk::pendingFor(const std::string &sessionId) const
{
    // The agent is not compared, so a subagent's request counts for its chat. The pointer is into
    // the map and holds only until that request is erased.
    const PermissionRequest *found = nullptr;
    for (const auto &[id, r] : requests_) {
        if (r.status == "pending" && r.sessionId == sessionId
            && (!found || r.openedAt > found->openedAt))
            found = &r;
    }
    return found;
}

void PermissionDesk::giveBack(std::vector<json> records)
{
    // Returned records are older than those gathered since, so they go in front; the trim then
    // drops the oldest, the first 5 of 1005.
    records.insert(records.end(), std::make_move_iterator(records_.begin()),
                   std::make_move_iterator(records_.end()));
    records_ = std::move(records);
    if (records_.size() > kMaxUnsavedRecords)
        records_.erase(records_.begin(), records_.end() - kMaxUnsavedRecords);
}

void PermissionDesk::finish(PermissionRequest &r, const std::string &status,
                            const std::string &origin, double at)
{
    r.status = status;
    ++version_;
    records_.push_back({{"at", at},
                        {"chat", r.sessionId},
                        {"tool", r.ask.value("tool", "")},
                        {"answer", status == "ended" ? json(nullptr) : json(status)},
                        {"origin", origin}});
}

} // namespace varnel::service
