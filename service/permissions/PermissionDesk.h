#pragma once
// The permission requests a hook is waiting on, and the one rule for each: it is answered at most
// once, and only while Claude Code still shows its dialog. Claude Code's own dialog runs beside
// the hook, so the request ends as soon as the chat shows it moved on (an answer in the terminal)
// or its hook stops asking (Claude Code ended it). Plain data and rules, no locking, no clock.
#include "store/Event.h"

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace varnel::service {

// The hook asks this often whether an answer came; a request whose hook has not asked for
// kAbandonedAfterSeconds has no one left to deliver an answer to.
constexpr double kPermissionPollSeconds = 0.2;
constexpr double kAbandonedAfterSeconds = 3;
// The hook's own limit, well inside the timeout the installer registers for the event (600 s).
constexpr double kPermissionWaitSeconds = 570;
// At most this many requests wait at once (one per chat and subagent in practice).
constexpr size_t kMaxPendingRequests = 256;

struct PermissionRequest {
    std::string id; // hard to guess: it is all an answer names
    std::string sessionId, agentId;
    nlohmann::json ask; // describeToolInput's summary; "questions" when Claude asks some
    nlohmann::json answers; // the user's answers to those questions, one text each
    double openedAt = 0, polledAt = 0;
    // "pending", then "allow" or "deny" (answered in Varnel) or "ended" (the chat moved on).
    std::string status = "pending";
};

// Unfit: a question answered without an answer to each of its questions, or a permission
// request answered with answers.
enum class AnswerResult { Ok, Unknown, NotPending, Unfit };

class PermissionDesk {
public:
    // A new pending request for the chat's dialog; nothing when too many wait already. An older
    // request of the same chat and agent is over: its dialog was answered one way or another.
    std::optional<std::string> open(const std::string &id, const std::string &sessionId,
                                    const std::string &agentId, nlohmann::json ask, double now);
    // The hook asks: the request's status ("pending", "allow", "deny", "ended"), nothing for an
    // unknown id. A final status is handed out once and the request is then forgotten; with
    // "allow", `answers` gets the answers to Claude's questions (null for a permission).
    std::optional<std::string> poll(const std::string &id, double now, nlohmann::json *answers = nullptr);
    // An answer from Varnel's interface; `origin` says where the user gave it ("bar", "page",
    // "banner"). `behavior` is "allow" or "deny"; Claude's questions are answered with "allow"
    // and `answers` that fit them (answersFit).
    AnswerResult answer(const std::string &id, const std::string &behavior,
                        const std::string &origin, double now,
                        const nlohmann::json &answers = nullptr);
    // A hook event of the chat: anything but a reminder of the dialog itself means the dialog is
    // gone (answered at the terminal, interrupted, or the chat went on).
    bool eventArrived(const Event &event);
    // Ends every pending request (the user turned the answers off): their hooks stop waiting.
    bool endAll(double now);
    // Ends requests whose hook stopped asking, and forgets answered ones never collected.
    bool expire(double now);

    // The pending request of a chat (the newest, when a subagent asks too).
    const PermissionRequest *pendingFor(const std::string &sessionId) const;
    // Counts every change to what pendingFor answers.
    uint64_t version() const { return version_; }

    // Every answer and every end, for the service's data: {"at", "chat", "tool", "answer",
    // "origin"}. Taken by the storage; given back when it could not be written.
    std::vector<nlohmann::json> takeRecords() { return std::exchange(records_, {}); }
    void giveBack(std::vector<nlohmann::json> records);

private:
    void finish(PermissionRequest &r, const std::string &status, const std::string &origin, double at);

    std::map<std::string, PermissionRequest> requests_;
    std::vector<nlohmann::json> records_;
    uint64_t version_ = 0;
};

} // namespace varnel::service
