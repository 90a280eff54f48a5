#include "machines/MachineMerge.h"

#include "permissions/PermissionAsk.h"
#include "store/ChatStore.h"
#include "store/Event.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace varnel::service {

using nlohmann::json;

namespace {

double numberOf(const json &o, const char *key)
{
    const auto it = o.find(key);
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
    const auto slash = id.find('/');
    if (slash == std::string::npos || slash == 1 || slash + 1 >= id.size())
        return false;
    machine = id.substr(1, slash - 1);
    remoteId = id.substr(slash + 1);
    return true;
}

namespace {

// Where the reader stands: which part of the answer the value being read belongs to.
enum class Part { Root, Sessions, Chat, ChatAsk, ChatManual, Permission, Limits, Windows, Window, Skipped };

// Cuts a text to at most `bytes`, never inside a UTF-8 sequence.
std::string cutText(std::string text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

// The words a chat's "ask" and "manual" carry ("confirm", "needs", ...).
constexpr size_t kMaxWord = 64;

// A chat's permission request is read whole (it is small), within this many bytes of texts and
// keys, before what is shown of it is taken; a bigger one is left out.
constexpr size_t kMaxRemotePermissionBytes = 32 * 1024;

// What a remote chat's permission request shows, taken as the service here takes a hook's
// request: the known texts cut, Claude's questions only when they can all be answered. Its id
// names the machine too, so an answer finds its way there. Null when nothing answerable is left.
json shownRemoteRequest(const json &request, const std::string &machine)
{
    const auto id = request.find("id");
    if (id == request.end() || !id->is_string() || id->get_ref<const std::string &>().empty()
        || id->get_ref<const std::string &>().size() > 64
        || id->get_ref<const std::string &>().find_first_not_of("0123456789abcdef") != std::string::npos)
        return nullptr;
    json shown = json::object();
    for (const char *key : kShownTexts) {
        const auto t = request.find(key);
        if (t != request.end() && t->is_string() && !t->get_ref<const std::string &>().empty())
            shown[key] = cutUtf8(t->get_ref<const std::string &>(), kMaxShownText);
    }
    if (!shown.contains("tool"))
        return nullptr;
    const auto questions = request.find("questions");
    if (shown["tool"] == "AskUserQuestion" && questions != request.end()) {
        json checked = shownQuestions(*questions);
        if (checked.is_null())
            return nullptr;
        shown["questions"] = std::move(checked);
    }
    shown["id"] = remoteChatId(machine, id->get<std::string>());
    return shown;
}

// Reads a state answer event by event (nlohmann's SAX parser keeps its own stack, it does not
// recurse) and builds only what readRemoteState keeps, so neither a deep nor a huge answer ever
// becomes a tree here.
class StateReader final : public json::json_sax_t {
public:
    StateReader(const std::string &machine, double now) : machine_(machine), now_(now) {}

    RemoteAnswer answer;
    bool tooDeep = false;
    bool rootSeen = false;

    bool null() override { return scalar(json(nullptr)); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
    bool number_float(number_float_t v, const string_t &) override
    {
        // The parser refuses a number beyond a double's range (1e999) with the whole answer;
        // this keeps a non-finite figure out whatever it does.
        return scalar(std::isfinite(v) ? json(v) : json(json::value_t::discarded));
    }
    bool string(string_t &v) override { return scalar(json(std::move(v))); }
    bool binary(binary_t &) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool key(string_t &k) override
    {
        if (stack_.back().part == Part::Chat && k == "machine")
            fromElsewhere_ = true;
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    struct Level {
        Part part;
        std::string key; // the member being read, in an object
    };

    bool open(bool object)
    {
        if (stack_.size() >= kMaxRemoteDepth) {
            tooDeep = true;
            return false;
        }
        Part part = Part::Skipped;
        if (stack_.empty()) {
            rootSeen = object;
            part = object ? Part::Root : Part::Skipped;
        } else {
            const Level &at = stack_.back();
            switch (at.part) {
            case Part::Root:
                if (!object && at.key == "sessions")
                    part = Part::Sessions;
                else if (object && at.key == "limits")
                    part = Part::Limits;
                break;
            case Part::Sessions:
                if (object && kept_ < kMaxChats) {
                    part = Part::Chat;
                    chat_ = json::object();
                    fromElsewhere_ = false;
                } else if (object) {
                    ++answer.chatsLeftOut;
                }
                break;
            case Part::Chat:
                // Each holds one word; without it, the chat has none.
                if (object && (at.key == "ask" || at.key == "manual")) {
                    part = at.key == "ask" ? Part::ChatAsk : Part::ChatManual;
                    chat_[at.key] = nullptr;
                } else if (object && at.key == "permission") {
                    part = Part::Permission;
                    permission_.clear();
                    permissionBytes_ = 0;
                }
                break;
            case Part::Permission:
                // Every member counts, empty ones too; beyond the bound nothing more is built.
                permissionBytes_ += at.key.size() + 8;
                if (permissionBytes_ <= kMaxRemotePermissionBytes)
                    part = Part::Permission;
                break;
            case Part::Limits:
                if (!object && at.key == "windows")
                    part = Part::Windows;
                break;
            case Part::Windows:
                if (object && answer.windows.size() < kMaxRemoteWindows) {
                    part = Part::Window;
                    window_ = json::object();
                }
                break;
            default:
                break;
            }
        }
        if (part == Part::Permission)
            permission_.push_back(object ? json::object() : json::array());
        stack_.push_back({part, {}});
        return true;
    }

    // Puts a value of the permission request in its place: in the object or list open last.
    void placeInPermission(json v)
    {
        if (permission_.empty())
            return;
        json &into = permission_.back();
        if (into.is_object())
            into[stack_.back().key] = std::move(v);
        else if (into.is_array())
            into.push_back(std::move(v));
    }

    bool close()
    {
        const Part part = stack_.back().part;
        stack_.pop_back();
        if (part == Part::Permission && !permission_.empty()) {
            json done = std::move(permission_.back());
            permission_.pop_back();
            if (!permission_.empty())
                placeInPermission(std::move(done));
            else if (permissionBytes_ <= kMaxRemotePermissionBytes)
                chat_["permission"] = std::move(done); // looked at once the chat is whole
        }
        if (part == Part::Chat)
            keepChat();
        else if (part == Part::Window)
            keepWindow();
        return true;
    }

    bool scalar(json v)
    {
        if (stack_.empty())
            return true; // a bare value: no object, refused below
        const Level &at = stack_.back();
        const std::string &k = at.key;
        switch (at.part) {
        case Part::Chat:
            if (k == "id" || k == "vis" || k == "state" || k == "project" || k == "reason" || k == "model") {
                if (v.is_string())
                    chat_[k] = std::move(v);
            } else if (k == "title") {
                if (v.is_string() || v.is_null())
                    chat_[k] = std::move(v);
            } else if (k == "contextPct") {
                if (v.is_number() || v.is_null())
                    chat_[k] = std::move(v);
            } else if (k == "updatedAt" || k == "startedAt") {
                if (v.is_number())
                    chat_[k] = std::move(v);
            } else if (k == "terminal") {
                if (v.is_boolean())
                    chat_[k] = std::move(v);
            } else if (k == "ask" || k == "manual") {
                if (v.is_null())
                    chat_[k] = nullptr;
            }
            break;
        case Part::Permission:
            permissionBytes_ += k.size() + (v.is_string() ? v.get_ref<const std::string &>().size() : 8);
            if (permissionBytes_ <= kMaxRemotePermissionBytes)
                placeInPermission(std::move(v));
            break;
        case Part::ChatAsk:
            if (k == "kind" && v.is_string())
                chat_["ask"] = {{"kind", cutText(v.get<std::string>(), kMaxWord)}};
            break;
        case Part::ChatManual:
            if (k == "mode" && v.is_string())
                chat_["manual"] = {{"mode", cutText(v.get<std::string>(), kMaxWord)}};
            break;
        case Part::Window:
            if (k == "label") {
                window_[k] = v.is_string() ? json(cutText(v.get<std::string>(), kMaxWord)) : json(nullptr);
            } else if (k == "pct" || k == "resetsAt" || k == "updatedAt") {
                // A figure that is not a finite number spoils the whole window.
                window_[k] = v.is_number() ? std::move(v) : json(json::value_t::discarded);
            }
            break;
        default:
            break;
        }
        return true;
    }

    void keepChat()
    {
        const auto id = chat_.find("id");
        // An id is never cut: two chats would become one, and a mark would reach the wrong one.
        if (fromElsewhere_ || id == chat_.end() || id->get_ref<const std::string &>().empty()
            || id->get_ref<const std::string &>().size() > kMaxSpooledText)
            return;
        for (const char *text : {"vis", "state", "title", "project", "reason", "model"}) {
            const auto t = chat_.find(text);
            if (t != chat_.end() && t->is_string())
                *t = cutText(t->get<std::string>(), kMaxSpooledText);
        }
        // Only a chat that waits for its dialog has one to answer.
        const auto permission = chat_.find("permission");
        if (permission != chat_.end()) {
            json shown = chat_.value("state", "") == "needs_you" ? shownRemoteRequest(*permission, machine_) : json();
            if (shown.is_null())
                chat_.erase(permission);
            else
                *permission = std::move(shown);
        }
        chat_["id"] = remoteChatId(machine_, id->get<std::string>());
        chat_["machine"] = machine_;
        chat_["link"] = "";
        answer.sessions.push_back(std::move(chat_));
        ++kept_;
    }

    void keepWindow()
    {
        const auto label = window_.find("label");
        const auto updated = window_.find("updatedAt");
        if (label == window_.end() || !label->is_string() || label->get_ref<const std::string &>().empty()
            || updated == window_.end() || !updated->is_number() || updated->get<double>() > now_ + kRemoteClockSkew)
            return;
        for (const auto &figure : window_.items())
            if (figure.value().is_discarded())
                return;
        answer.windows.push_back(std::move(window_));
    }

    const std::string &machine_;
    const double now_;
    std::vector<Level> stack_;
    json chat_, window_;
    std::vector<json> permission_; // the request's objects and lists still open, outermost first
    size_t permissionBytes_ = 0;
    bool fromElsewhere_ = false;
    size_t kept_ = 0;
};

} // namespace

RemoteAnswer readRemoteState(const std::string &body, const std::string &machine, double now)
{
    StateReader reader(machine, now);
    const bool parsed = json::sax_parse(body, &reader);
    if (reader.tooDeep) {
        RemoteAnswer refused;
        refused.problem = "la macchina ha mandato una risposta annidata oltre "
                          + std::to_string(kMaxRemoteDepth) + " livelli";
        return refused;
    }
    if (!parsed || !reader.rootSeen) {
        RemoteAnswer refused;
        refused.problem = "la macchina ha mandato una risposta che non è uno stato valido";
        return refused;
    }
    reader.answer.ok = true;
    return std::move(reader.answer);
}

json remoteSessions(const json &remoteState, const std::string &machine)
{
    return readRemoteState(remoteState.dump(), machine, 0).sessions;
}

void mergeLimits(json &limits, const std::vector<MachineCopy> &machines)
{
    if (!limits.is_object() || !limits["windows"].is_array())
        limits = {{"windows", json::array()}};
    json &windows = limits["windows"];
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
            const bool stale = m.state != MachineState::Connected;
            for (const json &s : *m.sessions) {
                sessions.push_back(s);
                if (stale) {
                    // A machine out of reach offers nothing to answer: the answer could not get there.
                    sessions.back()["stale"] = true;
                    sessions.back().erase("permission");
                }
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
