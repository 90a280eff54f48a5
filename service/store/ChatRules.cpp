#include "store/ChatRules.h"

#include "Paths.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace varnel::service {

namespace {

constexpr size_t kTitleChars = 60;

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

} // namespace

// Hints are hints: a chat counts as run from a terminal or an IDE unless the entry point says it
// came from the desktop app or an SDK.
bool terminalFromHints(const Hints &h, bool current)
{
    if (h.entrypoint.empty())
        return current;
    const std::string &e = h.entrypoint;
    return !(e.rfind("sdk", 0) == 0 || e.find("desktop") != std::string::npos);
}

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

} // namespace varnel::service
