/*
 * Keeps chats and account rate windows in memory, folds hook and status events into them and
 * renders the result as JSON. apply sends each event to applyHook, which moves a chat's state
 * through nextState, or to applyStatus, which takes limits, model and context use. Changes leave
 * two traces: an id in dirty_ for whoever stores the chats, and a higher version_ for whoever
 * shows them. The dirty sets are emptied by the take methods, and restore puts stored records back
 * and starts with both empty. Two clocks run per chat: updatedAt moves with hooks only, seenAt
 * with any sign of life.
 */
#include "store/ChatStore.h"

#include "Paths.h"
#include "store/ChatRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

namespace varnel::service {

using nlohmann::json;

namespace {

// Instants go out as whole seconds. A damaged spool line can carry any instant; beyond int64's
// range the conversion would be undefined, so such instants are held at a far but exact bound.
json seconds(double t)
{
    // 9e15 lies below 2^53, so the double converts to exactly that integer.
    constexpr double kBound = 9e15;
    const double s = std::floor(t);
    // Both tests are negated so that NaN, which fails every comparison, ends here at the lower
    // bound instead of reaching the cast.
    if (!(s > -kBound))
        return static_cast<int64_t>(-kBound);
    if (!(s < kBound))
        return static_cast<int64_t>(kBound);
    return static_cast<int64_t>(s);
}

// A number as given, written as an integer when it is one.
json plainNumber(double v)
{
    // 42.0 goes out as 42 and 42.5 stays as it is; infinity passes the first test but fails the
    // second, so it is never cast.
    if (std::floor(v) == v && std::fabs(v) < 9e15)
        return static_cast<int64_t>(v);
    return v;
}

// Doubles as the list of known windows: an empty label makes applyStatus and restore skip the key,
// so a new window needs its line here before it is kept at all.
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

// The per-model weekly windows share rank 2; the stable sort in limits() leaves them in the order
// limits_ yields them.
int windowOrder(const std::string &key)
{
    if (key == "five_hour")
        return 0;
    if (key == "seven_day")
        return 1;
    return 2;
}


// A missing key or a value of another type reads as empty instead of throwing, so one bad field
// does not cost the whole record.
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

// A strict order, as the sorts need: two chats equal on all three tests come before each other in
// neither direction.
bool evictsBefore(const Chat &a, const Chat &b)
{
    const bool ca = a.state == "closed", cb = b.state == "closed";
    if (ca != cb)
        return ca;
    // A chat that never heard from Claude Code again after its first event is what a flood of
    // made-up sessions looks like: such chats go before any chat that has shown real activity,
    // however much newer they are.
    const bool sa = a.updatedAt <= a.startedAt, sb = b.updatedAt <= b.startedAt;
    // A chat started and last updated at 100 goes before one started at 10 and updated at 20.
    // Status reports move only seenAt, so a chat known from them alone still counts as silent.
    if (sa != sb)
        return sa;
    // Among equals the one quiet longest goes first, and here a status report does count as life.
    return std::max(a.updatedAt, a.seenAt) < std::max(b.updatedAt, b.seenAt);
}


const Chat *ChatStore::find(const std::string &id) const
{
    const auto it = chats_.find(id);
    return it == chats_.end() ? nullptr : &it->second;
}

// Also called for erased chats: dirty_ may hold ids for which find gives nullptr, which is how a
// removal is told from a change.
void ChatStore::touch(const std::string &id)
{
    dirty_.insert(id);
    ++version_;
}

// Creates the chat on first sight of its session id and says so in `created`. The start time and
// project come from that first event, whichever kind it is.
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
    // A hook without a session has no chat to act on, while a status report may still carry
    // account limits.
    if (e.sessionId.empty() && e.kind == EventKind::Hook)
        return false;
    const bool changed = e.kind == EventKind::Hook ? applyHook(e) : applyStatus(e);
    // The cap holds at every moment, not only at maintenance: a flood of made-up chats cannot
    // grow the store (and every answer built from it) without bound.
    if (chats_.size() > kMaxChats)
        dropBeyondCap(e.sessionId);
    return changed;
}

// `keep` is the chat of the event just applied; it stays however low it ranks.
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
    // One chat over the cap gives 1 + 32 = 33 to drop, so the next 32 new chats fit without
    // another pass. The minimum covers a store with fewer candidates than that.
    const size_t drop = std::min(order.size(), chats_.size() - kMaxChats + kRoom);
    // Only the split matters: the first `drop` entries rank before all the others, in no
    // particular order, which is cheaper than a full sort.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop), order.end(),
                     [](const Chat *a, const Chat *b) { return evictsBefore(*a, *b); });
    // The ids are copied out first because `order` points into chats_, and each erase would leave
    // one of those pointers dangling.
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
    // nextState edits the chat too (title, compaction trigger, closing time), so the copy for the
    // comparison at the end has to be taken before it runs.
    const Chat before = c;

    // A closed chat only comes back when Claude Code resumes it.
    if (c.state == "closed" && e.name != "SessionStart") {
        // An entry chatFor has just made is taken out again, so a refused event leaves nothing
        // behind. `c` is dangling after this and must not be used.
        if (created)
            chats_.erase(e.sessionId);
        return false;
    }

    // Has to be settled before nextState, which reads it to decide whether a question or
    // permission request waits for the user. Without an entry point the last known value stands.
    if (!e.hints.entrypoint.empty())
        c.interactive = e.hints.entrypoint.rfind("sdk", 0) != 0;
    Observed next = nextState(c, e);

    // The reason is left out on purpose of this test: going from "Usa Bash" to "Usa Read" is the
    // same working state, so it ends neither a mark nor a hide.
    const bool changed = next.state != c.state || next.ask != c.ask;
    const bool prompt = e.name == "UserPromptSubmit";
    c.state = next.state;
    c.ask = next.ask;
    c.reason = next.reason;
    // The first prompt of the user gives the title, later ones leave it. The client's own name is
    // taken after this, so it wins when both come in one event.
    if (prompt && c.title.empty() && isUserPrompt(e.source))
        c.title = titleFromPrompt(e.prompt);
    takeClientTitle(c, e.clientTitle);
    if (changed || prompt) {
        // A real change of state ends the user's mark; new activity ends a hide.
        if (changed)
            c.manual.clear();
        c.hidden = false;
    }
    // The first closing time is kept, since purge counts from it; nextState sets it back to 0 when
    // a closed chat starts again.
    if (c.state == "closed") {
        c.manual.clear();
        c.hidden = false;
        if (c.closedAt == 0)
            c.closedAt = e.t;
    }
    if (c.project.empty())
        c.project = folderName(e.cwd);
    // Hooks name the model only until a status report has done so; from then on the report's name
    // stays.
    if (!c.modelFromStatus && !e.hookModel.empty())
        c.model = modelNameFromId(e.hookModel);
    c.terminal = terminalFromHints(e.hints, c.terminal);
    // Every hook of a chat runs where the chat runs, so the newest event says where that is now
    // (a resumed chat may live somewhere else). Lines fed without an environment (scripted
    // feeders) know nothing and leave the link alone.
    if (e.hints.known)
        c.link = chatLinkFor(e.hints, e.cwd, socketRoots_);
    // The closing event does not replace the client, so a closed chat keeps the process last
    // recorded while it was open.
    if (e.hints.client.known() && c.state != "closed")
        c.client = e.hints.client;
    // Events can arrive out of order; the maximum keeps an older one from moving the clocks back.
    c.updatedAt = std::max(c.updatedAt, e.t);
    c.seenAt = std::max(c.seenAt, e.t);

    // updatedAt is part of the comparison, so a hook newer than the last one counts as a change
    // even when nothing else moved.
    if (created || c.state != before.state || c.ask != before.ask || c.reason != before.reason
        || c.title != before.title || c.manual != before.manual || c.hidden != before.hidden
        || c.project != before.project || c.terminal != before.terminal || c.link != before.link
        || c.model != before.model || c.updatedAt != before.updatedAt) {
        touch(c.id);
        return true;
    }
    return false;
}

// Sets the fields only: it neither marks the chat dirty nor raises version_. updatedAt stays, so
// the last real activity remains readable.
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
        // The lookup creates the window when it is new; its key then differs from the reported
        // one, so a first report counts as a change even at 0 percent.
        LimitWindow &lim = limits_[w.key];
        // Several chats report the same account limits; the newest report wins.
        if (e.t < lim.seenAt)
            continue;
        if (lim.pct != w.pct || lim.resetsAt != w.resetsAt || lim.key != w.key) {
            changed = true;
            ++version_;
        }
        // Stored even when only the time moved, since seenAt decides which later report is newer;
        // version_ rises only when the figures differ.
        lim = {w.key, w.pct, w.resetsAt, e.t};
        limitsDirty_ = true;
    }
    lastStatusAt_ = std::max(lastStatusAt_, e.t);
    if (e.sessionId.empty())
        return changed;

    bool created = false;
    Chat &c = chatFor(e, created);
    // A status report never reopens or alters a closed chat; the limits it brought have already
    // been taken above.
    if (c.state == "closed" && !created)
        return changed;
    const Chat before = c;
    // Used as it comes, without modelNameFromId; the flag stops applyHook from replacing it.
    if (!e.model.empty()) {
        c.model = e.model;
        c.modelFromStatus = true;
    }
    takeClientTitle(c, e.clientTitle);
    if (e.contextPct) {
        // Clamping first keeps the rounded value well inside int: 41.6 gives 42 and 5000 gives
        // 1000.
        const double pct = std::clamp(*e.contextPct, 0.0, 1000.0);
        c.contextPct = static_cast<int>(std::lround(pct));
    }
    // The project folder overrides what is known, while the working folder only fills a gap, as it
    // can change during a chat.
    if (!e.projectDir.empty())
        c.project = folderName(e.projectDir);
    else if (c.project.empty())
        c.project = folderName(e.cwd);
    // updatedAt is left alone: a refreshed status line is a sign of life, not activity in the
    // chat.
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

// The mark is laid over the state by state() and leaves c.state as it is; applyHook drops it at
// the next real change.
MarkResult ChatStore::mark(const std::string &id, const std::string &mode, double now)
{
    if (mode != "needs" && mode != "done" && mode != "clear")
        return MarkResult::BadMode;
    const auto it = chats_.find(id);
    if (it == chats_.end())
        return MarkResult::UnknownChat;
    Chat &c = it->second;
    const std::string next = mode == "clear" ? std::string() : mode;
    // Nothing to do for a closed chat or a repeated mark: the answer is still Ok, but nothing
    // becomes dirty.
    if (c.state == "closed" || c.manual == next)
        return MarkResult::Ok;
    c.manual = next;
    c.seenAt = std::max(c.seenAt, now);
    touch(id);
    return MarkResult::Ok;
}

// The result tells whether the chat exists, not whether this call hid it: a closed or already
// hidden chat gives true as well.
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
        // A closed chat has its own limit, counted from its closing; the idle limit applies to
        // every chat, closed ones included.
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
        // Exactly the excess goes here, without the extra room dropBeyondCap makes. Erasing inside
        // this loop would shrink chats_.size() and with it the loop's own bound.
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
    // With resetsAt 1000 the window shows 0 from now = 1000 on. A resetsAt of 0 means no reset is
    // known, so the figure stands. Only the output changes, not the stored window.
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
        // The id breaks ties so that chats started at the same instant do not swap places between
        // two answers.
        if (a->startedAt != b->startedAt)
            return a->startedAt > b->startedAt;
        return a->id < b->id;
    });
    json sessions = json::array();
    for (const Chat *c : order) {
        const bool closed = c->state == "closed";
        std::string state = c->state, reason = c->reason;
        json ask = nullptr, manual = nullptr;
        // A mark replaces the state and reason shown, and ask stays null even for "needs": the
        // user set it, so Claude is not waiting for a specific answer.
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

// Hands the ids over and forgets them: a caller that fails to store them has to keep them itself.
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

// Gives 0 when no window has been reported.
double ChatStore::limitsSeenAt() const
{
    double t = 0;
    for (const auto &[key, w] : limits_)
        t = std::max(t, w.seenAt);
    return t;
}

// fromRecord reads these same keys, so a new field has to be added in both. Instants keep their
// fractions here, unlike in state().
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

// Only a missing id makes a record unusable; any other missing or mistyped field falls back to a
// default.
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
    // An unknown state would match none of the rules in nextState or state(), so the chat is taken
    // as finished.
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
    // A record with a model but no flag is treated as named by a status report, so hooks do not
    // overwrite that name.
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

// Replaces everything held. Of two records with the same id the later wins, and the cap is not
// applied here but at the next apply or purge.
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
    // What was just loaded needs no storing, yet version_ rises because the content shown may be
    // different.
    dirty_.clear();
    limitsDirty_ = false;
    ++version_;
}

} // namespace varnel::service
