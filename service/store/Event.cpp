/*
 * Turns a raw hook or status payload into one compact JSON line for the spool, and such a line
 * back into an Event. Writing first copies the wanted top-level members out of the raw text
 * without parsing the rest, then parses that small object, shortens its texts and adds the time,
 * the terminal hints and the client process. Reading checks types and limits again and does not
 * count on the writer. Both halves must agree on the short keys ("k", "t", "p", "env", "proc") and
 * on the member names inside "p". Input that yields no usable event gives an empty string or
 * nullopt, not an exception.
 */
#include "store/Event.h"

#include "commands/PayloadReducer.h"

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace varnel::service {

using nlohmann::json;

namespace {

constexpr size_t kMaxHint = 64;

// For labels, where a shortened value still serves: bytes outside printable ASCII are dropped and
// the result stops at 64 characters. Bytes from 0x80 up fail the test whether char is signed or
// not.
std::string cleanHint(const char *value)
{
    std::string out;
    if (!value)
        return out;
    for (const char *c = value; *c && out.size() < kMaxHint; ++c) {
        if (*c >= 0x20 && *c < 0x7f)
            out += *c;
    }
    return out;
}

// Values that name a place (a socket path, an id) are kept whole or not at all: a cut path would
// name some other place.
constexpr size_t kMaxPlaceHint = 256;

std::string wholeHint(const char *value)
{
    if (!value)
        return {};
    std::string out;
    for (const char *c = value; *c; ++c) {
        // The size is tested before appending, so a value of exactly 256 characters passes and the
        // 257th character rejects it all.
        if (*c < 0x20 || *c >= 0x7f || out.size() >= kMaxPlaceHint)
            return {};
        out += *c;
    }
    return out;
}

// A hook member reaches the Event only if it is listed here, copied in makeSpoolLine and read in
// parseSpoolLine; leaving out one of the three loses it silently.
bool isHookKey(std::string_view key)
{
    static constexpr std::string_view keys[] = {
        "session_id", "hook_event_name", "cwd",       "prompt",        "tool_name",
        "message",    "notification_type", "reason",  "source",        "trigger",
        "agent_id",   "error",           "model",     "session_title", "last_assistant_message",
        "mcp_server_name"};
    for (auto k : keys)
        if (k == key)
            return true;
    return false;
}

// The same holds for status lines. "model" is in both lists but differs in shape: hooks give a
// string, status lines an object with a display name.
bool isStatusKey(std::string_view key)
{
    static constexpr std::string_view keys[] = {"session_id",     "cwd",         "model",
                                                "workspace",      "context_window", "rate_limits",
                                                "session_name"};
    for (auto k : keys)
        if (k == key)
            return true;
    return false;
}

// A missing member, one of another type and an empty string all come back as empty, so callers
// test only for that. The limit counts bytes, not characters.
std::string text(const json &obj, const char *key, size_t maxBytes = kMaxSpooledText)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return {};
    return cutUtf8(it->get_ref<const std::string &>(), maxBytes);
}

// Non-finite values count as missing, because JSON cannot express them and the library would write
// null in their place.
std::optional<double> number(const json &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number())
        return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// The pointer refers into `obj` and is good only as long as that value lives unchanged.
const json *object(const json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_object() ? &*it : nullptr;
}

// Skips one JSON value starting at `i` (after whitespace); returns the index after it, or npos
// when the text is not well formed. Only the structure is checked: the values we keep are
// parsed properly afterwards, the others (tool inputs and outputs, often large) only skipped.
size_t skipString(std::string_view s, size_t i)
{
    // s[i] is the opening quote.
    for (++i; i < s.size(); ++i) {
        // The character after a backslash is jumped over, so an escaped quote does not end the
        // string: "a\"b" with its quotes takes six characters, and from index 0 the result is 6.
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return std::string_view::npos;
}

size_t skipSpace(std::string_view s, size_t i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t'))
        ++i;
    return i;
}

size_t skipValue(std::string_view s, size_t i)
{
    i = skipSpace(s, i);
    if (i >= s.size())
        return std::string_view::npos;
    if (s[i] == '"')
        return skipString(s, i);
    if (s[i] == '{' || s[i] == '[') {
        // One counter serves both kinds of bracket: {"a":[1,2]} takes it through 1, 2, 1 and 0,
        // and the index after the last brace is returned. Counting instead of recursing keeps deep
        // nesting off the stack.
        int depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                // Strings are jumped whole, so that brackets inside them do not change the depth.
                // The index is already past the closing quote, hence no further step.
                i = skipString(s, i);
                if (i == std::string_view::npos)
                    return i;
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if (c == '}' || c == ']') {
                if (--depth == 0)
                    return i + 1;
            }
            ++i;
        }
        return std::string_view::npos;
    }
    // A number or a literal.
    const size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\n'
           && s[i] != '\r' && s[i] != '\t')
        ++i;
    // No progress means that the value is missing, as in {"a":,}, and the text is refused.
    return i > start ? i : std::string_view::npos;
}

// The top-level members of a JSON object whose key passes `keep`, as a smaller JSON object text.
// Empty when the text is not an object.
template <class Keep>
std::string keepMembers(std::string_view s, Keep keep)
{
    size_t i = skipSpace(s, 0);
    if (i >= s.size() || s[i] != '{')
        return {};
    std::string out = "{";
    i = skipSpace(s, i + 1);
    if (i < s.size() && s[i] == '}')
        return "{}";
    for (;;) {
        i = skipSpace(s, i);
        if (i >= s.size() || s[i] != '"')
            return {};
        const size_t keyEnd = skipString(s, i);
        if (keyEnd == std::string_view::npos)
            return {};
        // keyEnd lies one past the closing quote, so two quotes come off the length: in {"k":1} i
        // is 1 and keyEnd 4, which leaves one character. The key is compared as it is spelled,
        // without decoding escapes.
        const std::string_view key = s.substr(i + 1, keyEnd - i - 2);
        i = skipSpace(s, keyEnd);
        if (i >= s.size() || s[i] != ':')
            return {};
        const size_t valueStart = skipSpace(s, i + 1);
        const size_t valueEnd = skipValue(s, valueStart);
        if (valueEnd == std::string_view::npos)
            return {};
        if (keep(key)) {
            // A size of 1 means only the opening brace is there; the comma depends on members
            // kept, not on members seen, so skipped ones leave no gap.
            if (out.size() > 1)
                out += ',';
            out += '"';
            out.append(key);
            out += "\":";
            out.append(s.substr(valueStart, valueEnd - valueStart));
        }
        i = skipSpace(s, valueEnd);
        if (i < s.size() && s[i] == ',') {
            // The next round insists on a quote, so a trailing comma before the closing brace
            // makes the whole text unusable.
            ++i;
            continue;
        }
        // Anything but whitespace after the closing brace refuses the text, so two objects run
        // together do not pass as the first one.
        if (i < s.size() && s[i] == '}')
            return skipSpace(s, i + 1) == s.size() ? out + "}" : std::string();
        return {};
    }
}

} // namespace

Hints hintsFromEnvironment()
{
    Hints h;
    // Set even when no variable is present: "looked and found nothing" differs from "not
    // recorded". The client process is not filled in here.
    h.known = true;
    h.termProgram = cleanHint(std::getenv("TERM_PROGRAM"));
    h.entrypoint = cleanHint(std::getenv("CLAUDE_CODE_ENTRYPOINT"));
    h.tmux = wholeHint(std::getenv("TMUX"));
    h.tmuxPane = wholeHint(std::getenv("TMUX_PANE"));
    h.kittyWindow = wholeHint(std::getenv("KITTY_WINDOW_ID"));
    h.kittyListenOn = wholeHint(std::getenv("KITTY_LISTEN_ON"));
    h.weztermPane = wholeHint(std::getenv("WEZTERM_PANE"));
    h.weztermSocket = wholeHint(std::getenv("WEZTERM_UNIX_SOCKET"));
    h.windowId = wholeHint(std::getenv("WINDOWID"));
    return h;
}

// s[end] is in range because the text is longer than maxBytes. For "a" followed by a two-byte
// character and a limit of 2, s[2] is a continuation byte, so the cut moves to 1 and only "a"
// remains.
std::string cutUtf8(std::string_view s, size_t maxBytes)
{
    if (s.size() <= maxBytes)
        return std::string(s);
    size_t end = maxBytes;
    // Step back over continuation bytes so the cut lands before a sequence's lead byte.
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return std::string(s.substr(0, end));
}

// Mirror of cutUtf8: the start moves forward, so the result may be shorter than maxBytes but not
// longer. It can even be empty, when the limit falls inside the last character.
std::string tailUtf8(std::string_view s, size_t maxBytes)
{
    if (s.size() <= maxBytes)
        return std::string(s);
    size_t start = s.size() - maxBytes;
    while (start < s.size() && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        ++start;
    return std::string(s.substr(start));
}

std::string makeSpoolLine(EventKind kind, std::string_view raw, const Hints &hints, double now)
{
    // Top-level members we do not use (tool_input, tool_response, transcript_path, ...) are only
    // skipped over: a tool output of several megabytes costs a quick scan, not a parse. Text that
    // cannot be decoded is replaced first, so that it costs a character, not the event.
    const std::string kept = keepMembers(PayloadReducer::reduce(raw), [kind](std::string_view k) {
        return kind == EventKind::Hook ? isHookKey(k) : isStatusKey(k);
    });
    // keepMembers returns an empty text for malformed input; parsing that gives a discarded value,
    // not an object, so both failures end at the next test.
    const json in = json::parse(kept, nullptr, /*allow_exceptions=*/false);
    if (!in.is_object())
        return {};

    json p = json::object();
    const std::string sid = text(in, "session_id", 200);
    if (kind == EventKind::Hook) {
        const std::string name = text(in, "hook_event_name", 64);
        // A hook event needs both a chat and a name; parseSpoolLine refuses a line without them
        // too.
        if (sid.empty() || name.empty())
            return {};
        p["session_id"] = sid;
        p["hook_event_name"] = name;
        for (const char *key : {"cwd", "prompt", "tool_name", "message", "notification_type",
                                "reason", "source", "trigger", "session_title"}) {
            std::string v = text(in, key);
            if (!v.empty())
                p[key] = std::move(v);
        }
        for (const char *key : {"agent_id", "error", "model", "mcp_server_name"}) {
            std::string v = text(in, key, 80);
            if (!v.empty())
                p[key] = std::move(v);
        }
        // Whether the turn ended on a question shows at the end of the message, not its start.
        if (const auto m = in.find("last_assistant_message"); m != in.end() && m->is_string())
            if (std::string v = tailUtf8(m->get_ref<const std::string &>(), kMaxSpooledText); !v.empty())
                p["last_assistant_message"] = std::move(v);
    } else {
        // Unlike for a hook, the id is optional here: rate limits are useful without a chat.
        if (!sid.empty())
            p["session_id"] = sid;
        if (std::string cwd = text(in, "cwd"); !cwd.empty())
            p["cwd"] = std::move(cwd);
        if (const json *m = object(in, "model")) {
            if (std::string name = text(*m, "display_name", 80); !name.empty())
                p["model"] = std::move(name);
        }
        if (const json *w = object(in, "workspace")) {
            std::string dir = text(*w, "project_dir");
            if (dir.empty())
                dir = text(*w, "current_dir");
            if (!dir.empty())
                p["project_dir"] = std::move(dir);
        }
        if (const json *c = object(in, "context_window")) {
            if (auto used = number(*c, "used_percentage"))
                p["context_pct"] = *used;
        }
        if (std::string name = text(in, "session_name"); !name.empty())
            p["session_name"] = std::move(name);
        if (const json *r = object(in, "rate_limits")) {
            json windows = json::object();
            for (const auto &[key, value] : r->items()) {
                // One odd window is skipped without losing the others. A window needs a
                // percentage; a missing reset time is written as 0, which the reader also uses for
                // a missing one.
                if (!value.is_object() || key.size() > 40)
                    continue;
                const auto pct = number(value, "used_percentage");
                if (!pct)
                    continue;
                windows[key] = {{"pct", *pct}, {"resets_at", number(value, "resets_at").value_or(0)}};
            }
            if (!windows.empty())
                p["rate_limits"] = std::move(windows);
        }
        // A working directory alone tells nothing worth a line, so such a status payload is
        // dropped.
        if (p.empty() || (p.size() == 1 && p.contains("cwd")))
            return {};
    }

    // The time is rounded to milliseconds: 12.34567 becomes 12346 / 1000 = 12.346.
    json line = {{"v", 1}, {"k", kind == EventKind::Hook ? "hook" : "status"},
                 {"t", std::round(now * 1000.0) / 1000.0}, {"p", std::move(p)}};
    if (kind == EventKind::Hook) {
        json env = json::object();
        if (!hints.termProgram.empty())
            env["term"] = hints.termProgram;
        if (!hints.entrypoint.empty())
            env["entry"] = hints.entrypoint;
        const std::pair<const char *, const std::string *> places[] = {
            {"tmux", &hints.tmux},           {"tmuxPane", &hints.tmuxPane},
            {"kittyWin", &hints.kittyWindow}, {"kittyTo", &hints.kittyListenOn},
            {"wezPane", &hints.weztermPane}, {"wezSock", &hints.weztermSocket},
            {"winId", &hints.windowId}};
        for (const auto &[key, value] : places)
            if (!value->empty())
                env[key] = *value;
        // An empty "env" is still written when the hints are known, because parseSpoolLine sets
        // `known` from the presence of this object, not from its content.
        if (!env.empty() || hints.known)
            line["env"] = std::move(env);
        if (hints.client.known())
            line["proc"] = clientProcessJson(hints.client);
    }
    // Indent -1 keeps the record on one line, and newlines inside texts come out escaped. The
    // replace handler puts a substitute character for invalid UTF-8, where the default one would
    // throw.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Event> parseSpoolLine(std::string_view line)
{
    const json in = json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
    if (!in.is_object())
        return std::nullopt;
    const std::string kind = text(in, "k", 16);
    const json *p = object(in, "p");
    const auto t = number(in, "t");
    // Without a payload, a time or a known kind there is nothing to apply; the caller gets nullopt
    // for these as for broken JSON.
    if (!p || !t || (kind != "hook" && kind != "status"))
        return std::nullopt;

    Event e;
    e.kind = kind == "hook" ? EventKind::Hook : EventKind::Status;
    e.t = *t;
    e.sessionId = text(*p, "session_id", 200);
    // Ids that begin with "@" are those of other machines' chats in the merged answer: no event
    // here may make or change one (a status line's limits still count).
    if (!e.sessionId.empty() && e.sessionId.front() == '@')
        e.sessionId.clear();
    e.cwd = text(*p, "cwd");
    if (e.kind == EventKind::Hook) {
        e.name = text(*p, "hook_event_name", 64);
        // This comes after the "@" test on purpose: a hook event whose id was cleared there is
        // refused here, while a status event goes on without an id.
        if (e.sessionId.empty() || e.name.empty())
            return std::nullopt;
        e.prompt = text(*p, "prompt");
        e.toolName = text(*p, "tool_name", 80);
        e.message = text(*p, "message");
        e.notificationType = text(*p, "notification_type", 64);
        e.reason = text(*p, "reason", 64);
        e.source = text(*p, "source", 64);
        e.trigger = text(*p, "trigger", 64);
        e.agentId = text(*p, "agent_id", 80);
        e.error = text(*p, "error", 80);
        e.hookModel = text(*p, "model", 80);
        e.mcpServer = text(*p, "mcp_server_name", 80);
        e.lastMessage = text(*p, "last_assistant_message");
        e.clientTitle = text(*p, "session_title");
        // "proc" and "env" sit beside the payload, not in it, so they are looked up in the whole
        // line. An unusable "proc" leaves the client unknown and the event still counts.
        if (const json *proc = object(in, "proc"))
            e.hints.client = clientProcessFromJson(*proc);
        if (const json *env = object(in, "env")) {
            e.hints.known = true;
            e.hints.termProgram = text(*env, "term", kMaxHint);
            e.hints.entrypoint = text(*env, "entry", kMaxHint);
            // Over-long values are refused later, when the link is built; never cut here.
            e.hints.tmux = text(*env, "tmux", kMaxPlaceHint + 1);
            // One byte over the limit is enough to show the excess: a 300-byte ASCII value comes
            // out as 257 bytes, whereas a cut at 256 would pass for a whole one.
            e.hints.tmuxPane = text(*env, "tmuxPane", kMaxPlaceHint + 1);
            e.hints.kittyWindow = text(*env, "kittyWin", kMaxPlaceHint + 1);
            e.hints.kittyListenOn = text(*env, "kittyTo", kMaxPlaceHint + 1);
            e.hints.weztermPane = text(*env, "wezPane", kMaxPlaceHint + 1);
            e.hints.weztermSocket = text(*env, "wezSock", kMaxPlaceHint + 1);
            e.hints.windowId = text(*env, "winId", kMaxPlaceHint + 1);
        }
    } else {
        // Already a plain string here, since makeSpoolLine took the display name out of the
        // object. It goes to another field than the model of a hook event.
        e.model = text(*p, "model", 80);
        e.projectDir = text(*p, "project_dir");
        e.contextPct = number(*p, "context_pct");
        e.clientTitle = text(*p, "session_name");
        if (const json *r = object(*p, "rate_limits")) {
            for (const auto &[key, value] : r->items()) {
                if (!value.is_object())
                    continue;
                // A window without a usable percentage is left out, so each entry in rateWindows
                // has a finite one; 0 stands for an unknown reset time.
                if (auto pct = number(value, "pct"))
                    e.rateWindows.push_back({key, *pct, number(value, "resets_at").value_or(0)});
            }
        }
    }
    return e;
}

} // namespace varnel::service
