#include "permissions/PermissionRoutes.h"

#include "Clock.h"
#include "permissions/PermissionAsk.h"
#include "store/Event.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::service {

using nlohmann::json;

namespace {

constexpr size_t kKeyBytes = 32;

HttpResponse reply(int status, const json &body)
{
    HttpResponse r;
    r.status = status;
    r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return r;
}

// Hex of fresh random bytes; empty when the system has none to give.
std::string randomHex(size_t bytes)
{
    std::string raw(bytes, '\0');
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = getrandom(raw.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Compares without stopping at the first difference, so the time taken tells nothing of the key.
bool sameSecret(const std::string &a, const std::string &b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string header(const HttpRequest &req, const char *name)
{
    const auto it = req.headers.find(name);
    return it != req.headers.end() ? it->second : std::string();
}

std::string field(const json &body, const char *key)
{
    const auto v = body.find(key);
    return v != body.end() && v->is_string() ? v->get<std::string>() : std::string();
}

// Writes a file of ours whole: a hidden name first, then renamed over the old one, never through
// a link someone planted in its place.
bool writeOwnFile(const std::string &path, const std::string &content)
{
    const std::string temp = path + ".new-" + std::to_string(getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.data(), content.size())
                         == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string readAnswerKey(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    char buf[2 * kKeyBytes + 1];
    const ssize_t n = ::fstat(fd, &st) == 0 ? ::read(fd, buf, sizeof buf) : -1;
    ::close(fd);
    if (S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0
        && n == static_cast<ssize_t>(2 * kKeyBytes))
        return std::string(buf, static_cast<size_t>(n));
    return {};
}

void PermissionRoutes::prepareKey()
{
    // A key left by an earlier run is kept while it is sound, so an application that read it
    // goes on working across restarts of the service.
    answerKey_ = readAnswerKey(paths_.answerKey);
    if (!answerKey_.empty())
        return;
    ::unlink(paths_.answerKey.c_str()); // a link, another's file or one others may read
    const std::string key = randomHex(kKeyBytes);
    if (!key.empty() && isOwnFolder(paths_.dataDir) && writeOwnFile(paths_.answerKey, key))
        answerKey_ = key;
    else
        std::fprintf(stderr, "varnel-service: cannot make %s: answers from Varnel are off\n",
                     paths_.answerKey.c_str());
}

bool PermissionRoutes::fromVarnel(const HttpRequest &req) const
{
    return sameSecret(header(req, "x-varnel-key"), answerKey_);
}

void PermissionRoutes::attach(json &state) const
{
    auto sessions = state.find("sessions");
    if (sessions == state.end())
        return;
    for (json &s : *sessions) {
        const PermissionRequest *r = desk_.pendingFor(s.value("id", ""));
        if (!r || s.value("state", "") != "needs_you")
            continue;
        json permission = r->ask;
        permission["id"] = r->id;
        s["permission"] = std::move(permission);
    }
}

HttpResponse PermissionRoutes::handle(const HttpRequest &req)
{
    if (req.path == "/api/permission") {
        if (req.method != "GET")
            return errorResponse(405, "method not allowed");
        std::lock_guard<std::mutex> lock(mu_);
        json answers;
        const auto status = desk_.poll(header(req, "x-varnel-request"), wallSeconds(), &answers);
        if (!status)
            return errorResponse(404, "no such request");
        json out = {{"status", *status}};
        if (!answers.is_null())
            out["answers"] = std::move(answers);
        return reply(200, out);
    }
    const bool open = req.path == "/api/permission/open", answer = req.path == "/api/permission/answer",
               toggle = req.path == "/api/permission/switch";
    if (!open && !answer && !toggle)
        return errorResponse(404, "not found");
    if (req.method != "POST")
        return errorResponse(405, "method not allowed");
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object())
        return errorResponse(400, "the body must be a JSON object");

    if (open) {
        const std::string sessionId = field(body, "session_id");
        const auto ask = body.find("ask");
        // Only the texts a request is shown with, each of a sensible length, reach the state.
        json shown = json::object();
        if (ask != body.end() && ask->is_object()) {
            for (const char *key : kShownTexts) {
                const std::string text = field(*ask, key);
                if (!text.empty())
                    shown[key] = cutUtf8(text, kMaxShownText);
            }
            // Claude's questions, checked and cut as the hook's own reading makes them.
            const auto questions = ask->find("questions");
            if (field(*ask, "tool") == "AskUserQuestion" && questions != ask->end()) {
                json checked = shownQuestions(*questions);
                if (checked.is_null())
                    return errorResponse(400, "\"questions\" are not questions to choose from");
                shown["questions"] = std::move(checked);
            }
        }
        if (sessionId.empty() || !shown.contains("tool"))
            return errorResponse(400, "\"session_id\" and \"ask\" with its \"tool\" are needed");
        // The hook spooled its event before it asked: once that is applied, every event applied
        // after it is one the chat sent later, and ends the request.
        drain_();
        const std::string id = randomHex(16);
        std::lock_guard<std::mutex> lock(mu_);
        if (id.empty()
            || !desk_.open(id, sessionId, field(body, "agent_id"), std::move(shown), wallSeconds()))
            return errorResponse(503, "too many requests wait already");
        save_();
        return reply(200, {{"id", id}});
    }

    if (!sameSecret(header(req, "x-varnel-key"), answerKey_))
        return errorResponse(403, "only Varnel's own interface may do this");
    if (toggle) {
        const auto on = body.find("on");
        if (on == body.end() || !on->is_boolean())
            return errorResponse(400, "\"on\" must be true or false");
        const bool wanted = on->get<bool>();
        const bool done = wanted ? isOwnFolder(paths_.dataDir) && writeOwnFile(paths_.answerSwitch, "on\n")
                                 : ::unlink(paths_.answerSwitch.c_str()) == 0 || errno == ENOENT;
        if (!done)
            return errorResponse(500, std::string("cannot change the switch: ") + std::strerror(errno));
        if (!wanted) {
            // Turned off: the hooks waiting now stop too, and no buttons are left to press.
            std::lock_guard<std::mutex> lock(mu_);
            if (desk_.endAll(wallSeconds()))
                save_();
        }
        return reply(200, {{"ok", true}, {"on", wanted}});
    }

    const std::string behavior = field(body, "behavior"), origin = field(body, "origin");
    if (behavior != "allow" && behavior != "deny")
        return errorResponse(400, "\"behavior\" must be \"allow\" or \"deny\"");
    if (origin != "bar" && origin != "page" && origin != "banner")
        return errorResponse(400, "\"origin\" must be \"bar\", \"page\" or \"banner\"");
    // An event of the chat may be waiting in the spool: the answer counts only if it is not late.
    drain_();
    std::lock_guard<std::mutex> lock(mu_);
    const auto answers = body.find("answers");
    switch (desk_.answer(field(body, "id"), behavior, origin, wallSeconds(),
                         answers != body.end() ? *answers : json())) {
    case AnswerResult::Unknown:
        return errorResponse(404, "no such request");
    case AnswerResult::Unfit:
        return errorResponse(400, "Claude's questions take one answer each, a permission none");
    case AnswerResult::NotPending:
        return errorResponse(409, "the request was already answered or the chat moved on");
    case AnswerResult::Ok:
        break;
    }
    save_();
    return reply(200, {{"ok", true}});
}

} // namespace varnel::service
