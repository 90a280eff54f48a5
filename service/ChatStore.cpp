#include "ChatStore.h"

#include "Paths.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

namespace varnel::service {

using nlohmann::json;

namespace {

constexpr size_t kTitleChars = 60;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Instants go out as whole seconds. A damaged spool line can carry any instant; beyond int64's
// range the conversion would be undefined, so such instants are held at a far but exact bound.
json seconds(double t)
{
    constexpr double kBound = 9e15;
    const double s = std::floor(t);
    if (!(s > -kBound))
        return static_cast<int64_t>(-kBound);
    if (!(s < kBound))
        return static_cast<int64_t>(kBound);
    return static_cast<int64_t>(s);
}

// A number as given, written as an integer when it is one.
json plainNumber(double v)
{
    if (std::floor(v) == v && std::fabs(v) < 9e15)
        return static_cast<int64_t>(v);
    return v;
}

std::string windowLabel(const std::string &key)
{
    if (key == "five_hour")
        return "Current 5-hour session";
    if (key == "seven_day")
        return "Weekly (all models)";
    if (key == "seven_day_opus")
        return "Weekly (Opus)";
    if (key == "seven_day_sonnet")
        return "Weekly (Sonnet)";
    return {};
}

int windowOrder(const std::string &key)
{
    if (key == "five_hour")
        return 0;
    if (key == "seven_day")
        return 1;
    return 2;
}

// Hints are hints: a chat counts as run from a terminal or an IDE unless the entry point says it
// came from the desktop app or an SDK.
bool terminalFromHints(const Hints &h, bool current)
{
    if (h.entrypoint.empty())
        return current;
    const std::string &e = h.entrypoint;
    return !(e.rfind("sdk", 0) == 0 || e.find("desktop") != std::string::npos);
}

struct Observed {
    std::string state, ask, reason;
};

// A prompt the user wrote, not one Claude Code injected (a wake-up, a scheduled or system prompt).
// Older versions send no source.
bool isUserPrompt(const std::string &source)
{
    return source.empty() || source == "user";
}

// Claude Code's own name for the chat wins over the one we made from the first prompt.
void takeClientTitle(Chat &c, const std::string &clientTitle)
{
    if (std::string title = titleFromPrompt(clientTitle); !title.empty()) {
        c.title = std::move(title);
        c.titleFromClient = true;
    }
}

Observed nextState(Chat &c, const Event &e)
{
    const Observed keep{c.state, c.ask, c.reason};
    const std::string &tool = e.toolName;
    const bool confirming = c.state == "needs_you" && c.ask == "confirm";

    // A subagent works inside the main chat's turn: it never ends or pauses the chat. It can ask
    // the user (a permission dialog or a question shows all the same), and its progress after such
    // a question means the question was answered.
    if (!e.agentId.empty()) {
        const bool asks = e.name == "PermissionRequest"
                          || (e.name == "PreToolUse" && (tool == "AskUserQuestion" || tool == "ExitPlanMode"));
        const bool moves = e.name == "PreToolUse" || e.name == "PostToolUse" || e.name == "PostToolUseFailure";
        if (!asks && !(moves && confirming))
            return keep;
    }

    const std::string name = e.name;
    if (name == "SessionStart") {
        if (e.source == "compact") {
            Observed after = c.compactTrigger == "manual" ? Observed{"done", "", "Contesto compattato"}
                                                          : Observed{"working", "", "Al lavoro"};
            c.compactTrigger.clear();
            return after;
        }
        if (e.source == "clear") {
            c.title.clear();
            c.titleFromClient = false;
        }
        if (c.state == "closed")
            c.closedAt = 0;
        return {"done", "", e.source == "resume" ? "Ripresa" : "Nuova chat"};
    }
    if (name == "UserPromptSubmit")
        return {"working", "", "Al lavoro"};
    if (name == "PreToolUse") {
        // These two tools are how Claude asks the user to choose or to approve a plan; without a
        // terminal there is no one to show them to.
        if (tool == "AskUserQuestion" && c.interactive)
            return {"needs_you", "confirm", "Una domanda per te"};
        if (tool == "ExitPlanMode" && c.interactive)
            return {"needs_you", "confirm", "Piano da approvare"};
        return {"working", "", tool.empty() ? "Al lavoro" : "Usa " + tool};
    }
    if (name == "PostToolUse" || name == "PostToolUseFailure" || name == "ElicitationResult")
        return {"working", "", "Al lavoro"};
    if (name == "PermissionRequest") {
        c.permissionTool = tool;
        if (!c.interactive)
            return keep; // print mode and the SDKs decide without a dialog
        // A question asked through its tool is already waiting; the request is its dialog.
        if (confirming && tool == "AskUserQuestion")
            return keep;
        return {"needs_you", "confirm", tool.empty() ? "Permesso richiesto" : "Permesso: " + tool};
    }
    if (name == "PermissionDenied") {
        // Refused by a rule or the classifier: Claude hears why and goes on.
        return {"working", "", tool.empty() ? "Permesso negato" : "Permesso negato: " + tool};
    }
    if (name == "Notification") {
        std::string type = e.notificationType;
        // Older Claude Code versions send only the message.
        if (type.empty() && e.message.find("permission") != std::string::npos)
            type = "permission_prompt";
        else if (type.empty() && e.message.find("waiting for your input") != std::string::npos)
            type = "idle_prompt";
        if (type == "permission_prompt") {
            // The reminder of a dialog that is still open. It comes seconds after the request, so
            // a chat that moved on meanwhile (the dialog answered or refused) stays where it is;
            // a chat still busy had its request missed (versions without PermissionRequest).
            if (c.interactive && (c.state == "working" || c.state == "waiting"))
                return {"needs_you", "confirm", "Permesso richiesto"};
            return keep;
        }
        if (type == "idle_prompt") {
            // Claude Code says it waits for input. A finished turn stays finished; a chat we
            // still thought busy (its Stop never came) now waits for the user.
            if (c.state == "working" || c.state == "waiting")
                return {"needs_you", "write", "Aspetta la tua risposta"};
            return keep;
        }
        if (type == "elicitation_dialog")
            return {"needs_you", "write", "Richiesta di dati"};
        return keep;
    }
    if (name == "Elicitation") {
        return {"needs_you", "write",
                e.mcpServer.empty() ? "Richiesta di dati" : "Richiesta di dati: " + e.mcpServer};
    }
    if (name == "Interrupt") {
        // Esc while Claude works, or a refused dialog: Claude stops and the prompt is the user's
        // again. They did it themselves at the terminal, so this is a finished turn, not a call.
        if (e.reason == "permission_denied")
            return {"done", "",
                    c.permissionTool.empty() ? "Permesso negato" : "Permesso negato: " + c.permissionTool};
        return {"done", "", "Interrotta"};
    }
    if (name == "Stop") {
        if (endsWithQuestion(e.lastMessage))
            return {"needs_you", "write", "Ti ha fatto una domanda"};
        return {"done", "", "Turno concluso"};
    }
    if (name == "StopFailure")
        return {"needs_you", "write", apiErrorReason(e.error)};
    if (name == "PreCompact") {
        c.compactTrigger = e.trigger.empty() ? "auto" : e.trigger;
        return {"waiting", "", "Compatta il contesto"};
    }
    if (name == "PostCompact") {
        // A compaction the user asked for ends where it started: at the prompt. One Claude Code
        // started on its own happens inside a turn, which goes on.
        const std::string trigger = e.trigger.empty() ? c.compactTrigger : e.trigger;
        c.compactTrigger.clear();
        if (trigger == "manual")
            return {"done", "", "Contesto compattato"};
        return c.state == "waiting" ? Observed{"working", "", "Al lavoro"} : keep;
    }
    if (name == "SessionEnd")
        return {"closed", "", ""};
    // SubagentStart, SubagentStop and events we do not know: activity, but no change of state.
    return keep;
}

std::string str(const json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double num(const json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

} // namespace

bool evictsBefore(const Chat &a, const Chat &b)
{
    const bool ca = a.state == "closed", cb = b.state == "closed";
    if (ca != cb)
        return ca;
    // A chat that never heard from Claude Code again after its first event is what a flood of
    // made-up sessions looks like: such chats go before any chat that has shown real activity,
    // however much newer they are.
    const bool sa = a.updatedAt <= a.startedAt, sb = b.updatedAt <= b.startedAt;
    if (sa != sb)
        return sa;
    return std::max(a.updatedAt, a.seenAt) < std::max(b.updatedAt, b.seenAt);
}

std::string titleFromPrompt(const std::string &prompt)
{
    std::string collapsed;
    bool space = false;
    for (const char c : prompt) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
            space = !collapsed.empty();
            continue;
        }
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        if (space)
            collapsed += ' ';
        space = false;
        collapsed += c;
    }
    if (collapsed.empty() || collapsed[0] == '/' || collapsed[0] == '<')
        return {};
    size_t chars = 0;
    for (size_t i = 0; i < collapsed.size(); ++i) {
        if (isContinuation(static_cast<unsigned char>(collapsed[i])))
            continue;
        if (chars == kTitleChars) {
            std::string cut = collapsed.substr(0, i);
            while (!cut.empty() && cut.back() == ' ')
                cut.pop_back();
            return cut + "…";
        }
        ++chars;
    }
    return collapsed;
}

std::string modelNameFromId(const std::string &id)
{
    std::string lower;
    for (const char ch : id)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Provider prefixes ("us.anthropic.claude-...") and suffixes ("@20250929", "-v1:0", "[1m]").
    const size_t claude = lower.rfind("claude-");
    std::string rest = claude == std::string::npos ? lower : lower.substr(claude + 7);
    std::vector<std::string> parts;
    std::string part;
    for (const char ch : rest + "-") {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            part += ch;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    std::string family;
    std::vector<std::string> version;
    for (const std::string &p : parts) {
        const bool digits = std::all_of(p.begin(), p.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
        if (digits && p.size() <= 2) {
            version.push_back(p);
        } else if (p == "opus" || p == "sonnet" || p == "haiku") {
            family = p;
        } else if (digits) {
            break; // a date: what follows is the provider's
        } else if (!family.empty()) {
            break;
        }
    }
    if (family.empty())
        return cutUtf8(id, 80);
    family[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(family[0])));
    std::string name = family;
    for (size_t i = 0; i < version.size(); ++i)
        name += (i == 0 ? " " : ".") + version[i];
    return name;
}

bool endsWithQuestion(const std::string &message)
{
    const auto endsWith = [](std::string_view text, std::string_view tail) {
        return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
    };
    // Markdown and closing quotes may follow the mark: "**Vuoi che proceda?**", "«Va bene?»".
    static constexpr std::string_view closers[] = {" ", "\t", "\r", "\n", "*", "_", "`", ")",
                                                   "]", "\"", "'", "»", "”", "’"};
    std::string_view rest(message);
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string_view closer : closers) {
            if (endsWith(rest, closer)) {
                rest.remove_suffix(closer.size());
                cut = true;
            }
        }
    }
    return endsWith(rest, "?") || endsWith(rest, "？");
}

std::string apiErrorReason(const std::string &error)
{
    static const std::pair<const char *, const char *> reasons[] = {
        {"rate_limit", "limite raggiunto"},
        {"overloaded", "servizio sovraccarico"},
        {"authentication_failed", "accesso non riuscito"},
        {"billing_error", "problema di fatturazione"},
        {"server_error", "errore del server"},
        {"invalid_request", "richiesta non valida"},
        {"max_output_tokens", "risposta troppo lunga"},
    };
    for (const auto &[code, text] : reasons)
        if (error == code)
            return std::string("Errore dell'API: ") + text;
    return "Errore dell'API";
}

const Chat *ChatStore::find(const std::string &id) const
{
    const auto it = chats_.find(id);
    return it == chats_.end() ? nullptr : &it->second;
}

void ChatStore::touch(const std::string &id)
{
    dirty_.insert(id);
    ++version_;
}

Chat &ChatStore::chatFor(const Event &e, bool &created)
{
    auto [it, inserted] = chats_.try_emplace(e.sessionId);
    created = inserted;
    Chat &c = it->second;
    if (inserted) {
        c.id = e.sessionId;
        c.startedAt = e.t;
        c.updatedAt = e.t;
        c.project = folderName(e.cwd);
    }
    return c;
}

bool ChatStore::apply(const Event &e)
{
    if (e.sessionId.empty() && e.kind == EventKind::Hook)
        return false;
    const bool changed = e.kind == EventKind::Hook ? applyHook(e) : applyStatus(e);
    // The cap holds at every moment, not only at maintenance: a flood of made-up chats cannot
    // grow the store (and every answer built from it) without bound.
    if (chats_.size() > kMaxChats)
        dropBeyondCap(e.sessionId);
    return changed;
}

void ChatStore::dropBeyondCap(const std::string &keep)
{
    if (chats_.size() <= kMaxChats)
        return;
    // A few more than needed go at once, so that a flood pays for one look over the store per
    // batch of new chats rather than per chat.
    constexpr size_t kRoom = 32;
    std::vector<const Chat *> order;
    order.reserve(chats_.size());
    for (const auto &[id, c] : chats_) {
        if (id != keep)
            order.push_back(&c);
    }
    const size_t drop = std::min(order.size(), chats_.size() - kMaxChats + kRoom);
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop), order.end(),
                     [](const Chat *a, const Chat *b) { return evictsBefore(*a, *b); });
    std::vector<std::string> gone;
    for (size_t i = 0; i < drop; ++i)
        gone.push_back(order[i]->id);
    for (const std::string &id : gone) {
        chats_.erase(id);
        touch(id);
    }
}

bool ChatStore::applyHook(const Event &e)
{
    bool created = false;
    Chat &c = chatFor(e, created);
    const Chat before = c;

    // A closed chat only comes back when Claude Code resumes it.
    if (c.state == "closed" && e.name != "SessionStart") {
        if (created)
            chats_.erase(e.sessionId);
        return false;
    }

    if (!e.hints.entrypoint.empty())
        c.interactive = e.hints.entrypoint.rfind("sdk", 0) != 0;
    Observed next = nextState(c, e);

    const bool changed = next.state != c.state || next.ask != c.ask;
    const bool prompt = e.name == "UserPromptSubmit";
    c.state = next.state;
    c.ask = next.ask;
    c.reason = next.reason;
    if (prompt && c.title.empty() && isUserPrompt(e.source))
        c.title = titleFromPrompt(e.prompt);
    takeClientTitle(c, e.clientTitle);
    if (changed || prompt) {
        // A real change of state ends the user's mark; new activity ends a hide.
        if (changed)
            c.manual.clear();
        c.hidden = false;
    }
    if (c.state == "closed") {
        c.manual.clear();
        c.hidden = false;
        if (c.closedAt == 0)
            c.closedAt = e.t;
    }
    if (c.project.empty())
        c.project = folderName(e.cwd);
    if (!c.modelFromStatus && !e.hookModel.empty())
        c.model = modelNameFromId(e.hookModel);
    c.terminal = terminalFromHints(e.hints, c.terminal);
    // Every hook of a chat runs where the chat runs, so the newest event says where that is now
    // (a resumed chat may live somewhere else). Lines fed without an environment (scripted
    // feeders) know nothing and leave the link alone.
    if (e.hints.known)
        c.link = chatLinkFor(e.hints, e.cwd, socketRoots_);
    if (e.hints.client.known() && c.state != "closed")
        c.client = e.hints.client;
    c.updatedAt = std::max(c.updatedAt, e.t);
    c.seenAt = std::max(c.seenAt, e.t);

    if (created || c.state != before.state || c.ask != before.ask || c.reason != before.reason
        || c.title != before.title || c.manual != before.manual || c.hidden != before.hidden
        || c.project != before.project || c.terminal != before.terminal || c.link != before.link
        || c.model != before.model || c.updatedAt != before.updatedAt) {
        touch(c.id);
        return true;
    }
    return false;
}

void ChatStore::close(Chat &c, double now)
{
    c.state = "closed";
    c.ask.clear();
    c.reason.clear();
    c.manual.clear();
    c.hidden = false;
    c.closedAt = now;
    c.seenAt = std::max(c.seenAt, now);
}

bool ChatStore::applyStatus(const Event &e)
{
    bool changed = false;
    for (const RateWindow &w : e.rateWindows) {
        if (windowLabel(w.key).empty())
            continue;
        LimitWindow &lim = limits_[w.key];
        // Several chats report the same account limits; the newest report wins.
        if (e.t < lim.seenAt)
            continue;
        if (lim.pct != w.pct || lim.resetsAt != w.resetsAt || lim.key != w.key) {
            changed = true;
            ++version_;
        }
        lim = {w.key, w.pct, w.resetsAt, e.t};
        limitsDirty_ = true;
    }
    lastStatusAt_ = std::max(lastStatusAt_, e.t);
    if (e.sessionId.empty())
        return changed;

    bool created = false;
    Chat &c = chatFor(e, created);
    if (c.state == "closed" && !created)
        return changed;
    const Chat before = c;
    if (!e.model.empty()) {
        c.model = e.model;
        c.modelFromStatus = true;
    }
    takeClientTitle(c, e.clientTitle);
    if (e.contextPct) {
        const double pct = std::clamp(*e.contextPct, 0.0, 1000.0);
        c.contextPct = static_cast<int>(std::lround(pct));
    }
    if (!e.projectDir.empty())
        c.project = folderName(e.projectDir);
    else if (c.project.empty())
        c.project = folderName(e.cwd);
    c.seenAt = std::max(c.seenAt, e.t);
    if (created || c.model != before.model || c.contextPct != before.contextPct
        || c.project != before.project || c.title != before.title) {
        touch(c.id);
        return true;
    }
    // Only seenAt moved: worth storing, but no change anyone sees.
    dirty_.insert(c.id);
    return changed;
}

MarkResult ChatStore::mark(const std::string &id, const std::string &mode, double now)
{
    if (mode != "needs" && mode != "done" && mode != "clear")
        return MarkResult::BadMode;
    const auto it = chats_.find(id);
    if (it == chats_.end())
        return MarkResult::UnknownChat;
    Chat &c = it->second;
    const std::string next = mode == "clear" ? std::string() : mode;
    if (c.state == "closed" || c.manual == next)
        return MarkResult::Ok;
    c.manual = next;
    c.seenAt = std::max(c.seenAt, now);
    touch(id);
    return MarkResult::Ok;
}

bool ChatStore::hide(const std::string &id, double now)
{
    const auto it = chats_.find(id);
    if (it == chats_.end())
        return false;
    Chat &c = it->second;
    if (!c.hidden && c.state != "closed") {
        c.hidden = true;
        c.seenAt = std::max(c.seenAt, now);
        touch(id);
    }
    return true;
}

std::vector<std::string> ChatStore::purge(double now)
{
    std::vector<std::string> gone;
    for (auto it = chats_.begin(); it != chats_.end();) {
        const Chat &c = it->second;
        const bool expired = (c.state == "closed" && now - c.closedAt > kClosedKeepSeconds)
                             || now - std::max(c.updatedAt, c.seenAt) > kIdleKeepSeconds;
        if (expired) {
            gone.push_back(it->first);
            it = chats_.erase(it);
        } else {
            ++it;
        }
    }
    if (chats_.size() > kMaxChats) {
        // Beyond the cap: in the order of evictsBefore.
        std::vector<const Chat *> order;
        order.reserve(chats_.size());
        for (const auto &[id, c] : chats_)
            order.push_back(&c);
        std::sort(order.begin(), order.end(), [](const Chat *a, const Chat *b) { return evictsBefore(*a, *b); });
        std::vector<std::string> drop;
        for (size_t i = 0; i < chats_.size() - kMaxChats; ++i)
            drop.push_back(order[i]->id);
        for (const auto &id : drop) {
            chats_.erase(id);
            gone.push_back(id);
        }
    }
    for (const auto &id : gone)
        touch(id);
    return gone;
}

json ChatStore::limits(double now) const
{
    std::vector<const LimitWindow *> order;
    for (const auto &[key, w] : limits_)
        order.push_back(&w);
    std::stable_sort(order.begin(), order.end(), [](const LimitWindow *a, const LimitWindow *b) {
        return windowOrder(a->key) < windowOrder(b->key);
    });
    json windows = json::array();
    for (const LimitWindow *w : order) {
        // Once a window has reset, what was used in it no longer counts.
        const double pct = w->resetsAt > 0 && now >= w->resetsAt ? 0.0 : w->pct;
        windows.push_back({{"label", windowLabel(w->key)},
                           {"pct", plainNumber(pct)},
                           {"resetsAt", plainNumber(w->resetsAt)},
                           {"updatedAt", seconds(w->seenAt)}});
    }
    return {{"windows", std::move(windows)}};
}

json ChatStore::state(double now) const
{
    std::vector<const Chat *> order;
    order.reserve(chats_.size());
    for (const auto &[id, c] : chats_)
        order.push_back(&c);
    // Newest chats first; a chat keeps its place while it works.
    std::sort(order.begin(), order.end(), [](const Chat *a, const Chat *b) {
        if (a->startedAt != b->startedAt)
            return a->startedAt > b->startedAt;
        return a->id < b->id;
    });
    json sessions = json::array();
    for (const Chat *c : order) {
        const bool closed = c->state == "closed";
        std::string state = c->state, reason = c->reason;
        json ask = nullptr, manual = nullptr;
        if (!closed && !c->manual.empty()) {
            manual = {{"mode", c->manual}};
            state = c->manual == "needs" ? "needs_you" : "done";
            reason = c->manual == "needs" ? "Da leggere" : "Letta";
        } else if (c->state == "needs_you") {
            ask = {{"kind", c->ask.empty() ? std::string("write") : c->ask}};
        }
        sessions.push_back({
            {"id", c->id},
            {"vis", closed ? "closed" : c->hidden ? "hidden" : "visible"},
            {"state", state},
            // No title until the first real prompt: null lets every reader put its own word there.
            {"title", c->title.empty() ? json(nullptr) : json(c->title)},
            {"project", c->project},
            {"link", c->link},
            {"ask", std::move(ask)},
            {"reason", reason},
            {"contextPct", c->contextPct ? json(*c->contextPct) : json(nullptr)},
            {"manual", std::move(manual)},
            {"model", c->model},
            {"terminal", c->terminal},
            {"updatedAt", seconds(c->updatedAt)},
            {"startedAt", seconds(c->startedAt)},
        });
    }
    return {{"sessions", std::move(sessions)}, {"limits", limits(now)}, {"now", seconds(now)}};
}

std::set<std::string> ChatStore::takeDirtyChats()
{
    std::set<std::string> out;
    out.swap(dirty_);
    return out;
}

bool ChatStore::takeDirtyLimits()
{
    const bool d = limitsDirty_;
    limitsDirty_ = false;
    return d;
}

double ChatStore::limitsSeenAt() const
{
    double t = 0;
    for (const auto &[key, w] : limits_)
        t = std::max(t, w.seenAt);
    return t;
}

json ChatStore::toRecord(const Chat &c)
{
    return {{"id", c.id},
            {"title", c.title},
            {"project", c.project},
            {"link", c.link},
            {"state", c.state},
            {"ask", c.ask},
            {"reason", c.reason},
            {"contextPct", c.contextPct ? json(*c.contextPct) : json(nullptr)},
            {"model", c.model},
            {"terminal", c.terminal},
            {"manual", c.manual},
            {"hidden", c.hidden},
            {"compactTrigger", c.compactTrigger},
            {"permissionTool", c.permissionTool},
            {"titleFromClient", c.titleFromClient},
            {"modelFromStatus", c.modelFromStatus},
            {"interactive", c.interactive},
            {"client", clientProcessJson(c.client)},
            {"startedAt", c.startedAt},
            {"updatedAt", c.updatedAt},
            {"seenAt", c.seenAt},
            {"closedAt", c.closedAt}};
}

std::optional<Chat> ChatStore::fromRecord(const json &r)
{
    if (!r.is_object() || str(r, "id").empty())
        return std::nullopt;
    Chat c;
    c.id = str(r, "id");
    c.title = str(r, "title");
    c.project = str(r, "project");
    c.link = str(r, "link");
    c.state = str(r, "state");
    static const std::set<std::string> states = {"working", "needs_you", "done", "waiting", "closed"};
    if (!states.count(c.state))
        c.state = "done";
    c.ask = str(r, "ask");
    c.reason = str(r, "reason");
    if (const auto it = r.find("contextPct"); it != r.end() && it->is_number_integer())
        c.contextPct = it->get<int>();
    c.model = str(r, "model");
    if (const auto it = r.find("terminal"); it != r.end() && it->is_boolean())
        c.terminal = it->get<bool>();
    c.manual = str(r, "manual");
    if (c.manual != "needs" && c.manual != "done")
        c.manual.clear();
    if (const auto it = r.find("hidden"); it != r.end() && it->is_boolean())
        c.hidden = it->get<bool>();
    c.compactTrigger = str(r, "compactTrigger");
    c.permissionTool = str(r, "permissionTool");
    const auto flag = [&r](const char *key, bool fallback) {
        const auto it = r.find(key);
        return it != r.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    c.titleFromClient = flag("titleFromClient", false);
    c.modelFromStatus = flag("modelFromStatus", !c.model.empty());
    c.interactive = flag("interactive", true);
    if (const auto it = r.find("client"); it != r.end())
        c.client = clientProcessFromJson(*it);
    c.startedAt = num(r, "startedAt");
    c.updatedAt = num(r, "updatedAt");
    c.seenAt = num(r, "seenAt");
    c.closedAt = num(r, "closedAt");
    return c;
}

json ChatStore::limitsRecord() const
{
    json out = json::array();
    for (const auto &[key, w] : limits_)
        out.push_back({{"key", w.key}, {"pct", w.pct}, {"resetsAt", w.resetsAt}, {"seenAt", w.seenAt}});
    return out;
}

void ChatStore::restore(std::vector<Chat> chats, const json &limitsRecord)
{
    chats_.clear();
    limits_.clear();
    for (Chat &c : chats) {
        std::string id = c.id;
        chats_[id] = std::move(c);
    }
    if (limitsRecord.is_array()) {
        for (const json &w : limitsRecord) {
            if (!w.is_object())
                continue;
            const std::string key = str(w, "key");
            if (windowLabel(key).empty())
                continue;
            limits_[key] = {key, num(w, "pct"), num(w, "resetsAt"), num(w, "seenAt")};
        }
    }
    dirty_.clear();
    limitsDirty_ = false;
    ++version_;
}

} // namespace varnel::service
