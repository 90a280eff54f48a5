/*
 * Folds the chats and usage limits of other machines into this machine's state document. Chats
 * pass through remoteSessions first, which gives them ids of the form "@machine/id";
 * splitRemoteChatId undoes that when a request names such a chat. mergeMachines then appends the
 * chats, lists the machines and leaves the limits to mergeLimits, which keeps the newest figure
 * for each label. The merging works on the JSON in place and skips entries of an unexpected shape.
 */
#include "MachineMerge.h"

#include <algorithm>
#include <map>

namespace varnel::service {

using nlohmann::json;

namespace {

double numberOf(const json &o, const char *key)
{
    const auto it = o.find(key);
    // A missing or non-numeric field counts as 0, so such an entry sorts as the oldest and never
    // replaces another.
    return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

} // namespace

const char *machineStateWord(MachineState s)
{
    switch (s) {
    case MachineState::Connecting: return "connecting";
    case MachineState::Connected: return "connected";
    case MachineState::Unreachable: return "unreachable";
    case MachineState::NotInstalled: return "not_installed";
    }
    return "unreachable";
}

std::string remoteChatId(const std::string &machine, const std::string &id)
{
    return "@" + machine + "/" + id;
}

bool splitRemoteChatId(const std::string &id, std::string &machine, std::string &remoteId)
{
    if (!isRemoteChatId(id))
        return false;
    // The first slash divides the two, so the remote id may hold slashes but the machine name may
    // not. "@box/a/b" has it at 4 and gives "box" and "a/b"; "@/a" and "@box/" are refused, with
    // both outputs left untouched.
    const auto slash = id.find('/');
    if (slash == std::string::npos || slash == 1 || slash + 1 >= id.size())
        return false;
    machine = id.substr(1, slash - 1);
    remoteId = id.substr(slash + 1);
    return true;
}

json remoteSessions(const json &remoteState, const std::string &machine)
{
    json out = json::array();
    const auto sessions = remoteState.is_object() ? remoteState.find("sessions") : remoteState.end();
    if (sessions == remoteState.end() || !sessions->is_array())
        return out;
    for (const json &s : *sessions) {
        const auto id = s.is_object() ? s.find("id") : s.end();
        // A chat that already carries "machine" was merged in over there from yet another machine;
        // taking it would prefix its id twice.
        if (id == s.end() || !id->is_string() || s.contains("machine"))
            continue;
        json chat = s;
        chat["id"] = remoteChatId(machine, id->get<std::string>());
        chat["machine"] = machine;
        chat["link"] = "";
        // A permission dialog over there is answered by that machine's service, which this one
        // does not reach for it: no answer is offered here.
        chat.erase("permission");
        out.push_back(std::move(chat));
    }
    return out;
}

void mergeLimits(json &limits, const std::vector<MachineCopy> &machines)
{
    if (!limits.is_object() || !limits["windows"].is_array())
        limits = {{"windows", json::array()}};
    json &windows = limits["windows"];
    // Holds positions, not references, because push_back below may move the windows.
    std::map<std::string, size_t> byLabel;
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].is_object() && windows[i].contains("label") && windows[i]["label"].is_string())
            byLabel[windows[i]["label"].get<std::string>()] = i;
    for (const MachineCopy &m : machines) {
        if (!m.windows || !m.windows->is_array())
            continue;
        for (const json &w : *m.windows) {
            if (!w.is_object() || !w.contains("label") || !w["label"].is_string())
                continue;
            const std::string label = w["label"].get<std::string>();
            const auto known = byLabel.find(label);
            if (known == byLabel.end()) {
                byLabel[label] = windows.size();
                windows.push_back(w);
            } else if (numberOf(w, "updatedAt") > numberOf(windows[known->second], "updatedAt")) {
                windows[known->second] = w;
            }
        }
    }
}

void mergeMachines(json &state, const std::vector<MachineCopy> &machines)
{
    json &sessions = state["sessions"];
    if (!sessions.is_array())
        sessions = json::array();
    json list = json::array();
    if (machines.empty()) {
        state["machines"] = std::move(list);
        return; // this machine's own answer, as it was
    }
    for (const MachineCopy &m : machines) {
        json entry = {{"name", m.name}, {"state", machineStateWord(m.state)}, {"message", m.message}};
        size_t chats = 0;
        if (m.sessions) {
            // Chats of a machine not connected now are still shown, but marked as possibly out of
            // date.
            const bool stale = m.state != MachineState::Connected;
            for (const json &s : *m.sessions) {
                sessions.push_back(s);
                if (stale)
                    sessions.back()["stale"] = true;
                ++chats;
            }
        }
        entry["chats"] = chats;
        list.push_back(std::move(entry));
    }
    // Newest chats first across the machines, as each service orders its own.
    std::stable_sort(sessions.begin(), sessions.end(), [](const json &a, const json &b) {
        return numberOf(a, "startedAt") > numberOf(b, "startedAt");
    });
    state["machines"] = std::move(list);
    mergeLimits(state["limits"], machines);
}

} // namespace varnel::service
