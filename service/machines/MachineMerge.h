#pragma once
// One answer for every machine: the chats of the machines the user watches over ssh join this
// machine's own in the state answer, so every reader (the application, the page, the tray) sees
// the same thing. Remote chats keep the shape local ones have, with three differences readers may
// look at or ignore: an id of the form "@<machine>/<id there>" (no local chat can have one: hook
// events with such a session id are refused), a "machine" field naming their machine, no link
// (it would open a terminal on the other machine, not here), and a permission request whose id
// names the machine too ("@<machine>/<request id there>"), so its answer is passed on there.
// Chats of a machine that cannot be reached now carry "stale": true: they are its last known
// copy, and carry no request, since no answer could get there.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varnel::service {

enum class MachineState { Connecting, Connected, Unreachable, NotInstalled };

// The word the state answer uses for a machine's state.
const char *machineStateWord(MachineState s);

// What the merge needs of one machine, copied out under its lock.
struct MachineCopy {
    std::string name;
    MachineState state = MachineState::Connecting;
    std::string message; // why it cannot be reached, in the words of ssh or of the service there
    // Its chats and limit windows as readRemoteState kept them; null before the first answer.
    std::shared_ptr<const nlohmann::json> sessions;
    std::shared_ptr<const nlohmann::json> windows;
};

std::string remoteChatId(const std::string &machine, const std::string &id);
// Splits an id made by remoteChatId; false for a local chat's id.
bool splitRemoteChatId(const std::string &id, std::string &machine, std::string &remoteId);
// True for the ids only other machines' chats have.
inline bool isRemoteChatId(const std::string &id) { return !id.empty() && id.front() == '@'; }

// What another machine's state answer gives this one, read as input from outside: the text is
// walked once without recursion (nesting deeper than kMaxRemoteDepth refuses the whole answer
// before anything is built), and only what the merge shows is kept. Each chat keeps the flat
// fields a local chat carries (texts cut to the size a local chat's are, numbers only when
// finite), its "ask" and "manual" as one word each, and its permission request as a request made
// here is shown (PermissionAsk.h), only while the chat waits on it; at most kMaxChats chats, the
// newest ones, which the service there lists first. Chats that the remote service itself got from further
// machines are left out, so two machines watching each other never echo their chats back and
// forth. A limit window is kept only with finite figures and an `updatedAt` no later than `now`
// plus kRemoteClockSkew: a machine that claims a future figure would otherwise replace this
// machine's own for good.
struct RemoteAnswer {
    bool ok = false;
    std::string problem; // with !ok: why, in the words shown under "Macchine"
    nlohmann::json sessions = nlohmann::json::array();
    nlohmann::json windows = nlohmann::json::array();
    size_t chatsLeftOut = 0; // beyond the cap
};

constexpr size_t kMaxRemoteDepth = 64;
constexpr size_t kMaxRemoteWindows = 16;
constexpr double kRemoteClockSkew = 300;

RemoteAnswer readRemoteState(const std::string &body, const std::string &machine, double now);
// The chats readRemoteState keeps of an answer already parsed (benchmarks and tests).
nlohmann::json remoteSessions(const nlohmann::json &remoteState, const std::string &machine);

// Adds the machines' chats and states to this machine's own state answer, and keeps one figure
// per plan limit: limits belong to the account, not to a machine, and the freshest figure wins.
void mergeMachines(nlohmann::json &state, const std::vector<MachineCopy> &machines);
// The same rule for a limits answer alone ({"windows": [...]}).
void mergeLimits(nlohmann::json &limits, const std::vector<MachineCopy> &machines);

} // namespace varnel::service
