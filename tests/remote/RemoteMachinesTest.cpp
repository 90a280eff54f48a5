// Chats of other machines in this machine's dashboard: the real service here watches a second
// real service "there" through a real OpenSSH server, and the rules that go with it.
#include "machines/MachineMerge.h"
#include "Payloads.h"
#include "ServiceHarness.h"
#include "SshDestination.h"
#include "SshServer.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace varnel::test {
namespace {

namespace fs = std::filesystem;

json machineEntry(const json &state, const std::string &name)
{
    if (state.contains("machines"))
        for (const json &m : state["machines"])
            if (m.value("name", "") == name)
                return m;
    return nullptr;
}

std::string machineState(const json &state)
{
    const json m = machineEntry(state, SshServer::kAlias);
    return m.is_object() ? m.value("state", "") : "";
}

const std::string kRemoteChat = std::string("@") + SshServer::kAlias + "/remote-chat-1";

TEST(RemoteMachines, ChatsOfAnotherMachineJoinTheDashboardAndMarksReachIt)
{
    if (!SshServer::available())
        GTEST_SKIP() << "openssh-server is not installed (scripts/packages.d/ssh.txt)";
    TempHome sshFolder;
    LiveService remote;
    ASSERT_TRUE(remote.process.start());
    SshServer sshd(sshFolder.path(), remote.home.path(), "http://127.0.0.1:" + std::to_string(remote.port));
    ASSERT_TRUE(sshd.start());
    // The local service runs ssh with the test's config, never this account's ~/.ssh.
    setenv("VARNEL_SSH_CONFIG", sshd.clientConfig().c_str(), 1);
    LiveService local;
    ASSERT_TRUE(local.process.start());

    remote.hook(promptPayload("remote-chat-1", "Sistema il deploy"));
    local.hook(promptPayload("local-chat-1", "Scrivi i test"));

    // A machine without the service: said so, and nothing else changes.
    const HttpResult added = httpPost(local.port, "/api/machines/add",
                                      json{{"destination", SshServer::kAlias}}.dump());
    ASSERT_EQ(added.status, 200) << added.body;
    json s = local.process.waitFor([](const json &j) { return machineState(j) == "not_installed"; }, 40);
    ASSERT_EQ(machineState(s), "not_installed") << s.dump();
    EXPECT_TRUE(findSession(s, "local-chat-1").is_object());

    // The service there, as the installer puts it; asking again reaches it at once.
    const fs::path bin = fs::path(remote.home.path()) / ".claude/tavrin/bin";
    fs::create_directories(bin);
    fs::copy_file(serviceBinary(), bin / "varnel-service");
    ASSERT_EQ(httpPost(local.port, "/api/machines/add", json{{"destination", SshServer::kAlias}}.dump()).status, 200);
    s = local.process.waitFor([](const json &j) { return findSession(j, kRemoteChat).is_object(); }, 40);
    const json chat = findSession(s, kRemoteChat);
    ASSERT_TRUE(chat.is_object()) << s.dump();
    EXPECT_EQ(machineState(s), "connected");
    EXPECT_EQ(chat.value("machine", ""), SshServer::kAlias);
    EXPECT_EQ(chat.value("link", "x"), ""); // a terminal there is no link here
    EXPECT_EQ(chat.value("state", ""), "working");
    EXPECT_FALSE(chat.contains("stale"));
    EXPECT_TRUE(findSession(s, "local-chat-1").is_object());
    EXPECT_FALSE(findSession(s, "local-chat-1").contains("machine"));

    // The merged answer's tag covers the other machine's part: a change made over there gives a
    // new tag here, and a reader holding the former one the whole answer.
    const std::string merged = httpGet(local.port, "/api/state").headers.at("etag");
    EXPECT_EQ(stateIfChanged(local.port, merged).status, 304);
    remote.hook(hookPayload("remote-chat-1", "Stop"));
    s = local.process.waitFor([](const json &j) { return findSession(j, kRemoteChat).value("state", "") == "done"; }, 40);
    ASSERT_EQ(findSession(s, kRemoteChat).value("state", ""), "done") << s.dump();
    const HttpResult afterRemoteChange = stateIfChanged(local.port, merged);
    EXPECT_EQ(afterRemoteChange.status, 200);
    EXPECT_NE(afterRemoteChange.headers.at("etag"), merged);

    // A mark goes to the machine that owns the chat, and the next answer here shows it.
    const HttpResult marked = httpPost(local.port, "/api/mark", json{{"id", kRemoteChat}, {"mode", "done"}}.dump());
    ASSERT_EQ(marked.status, 200) << marked.body;
    EXPECT_EQ(remote.process.session("remote-chat-1").value_or(json())["manual"], json({{"mode", "done"}}));
    EXPECT_EQ(findSession(local.process.state(), kRemoteChat)["manual"], json({{"mode", "done"}}));
    EXPECT_EQ(httpPost(local.port, "/api/hide", json{{"id", kRemoteChat}}.dump()).status, 200);
    EXPECT_EQ(remote.process.session("remote-chat-1").value_or(json()).value("vis", ""), "hidden");

    // Limits are the account's: the other machine's status line counts here, and a refresh here
    // reaches it.
    const double inAnHour = static_cast<double>(time(nullptr)) + 3600;
    remote.statusLine(statusPayload("remote-chat-1", "Opus 4.1", 30, rateLimits(77, inAnHour, 12, inAnHour + 86400)));
    const auto fivePct = [](const json &limits) {
        for (const json &w : limits["windows"])
            if (w.value("label", "").find("5-hour") != std::string::npos)
                return w.value("pct", -1.0);
        return -1.0;
    };
    const HttpResult refreshed = httpPost(local.port, "/api/limits/refresh", "{}");
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(fivePct(refreshed.json()["limits"]), 77);
    EXPECT_EQ(fivePct(local.process.state()["limits"]), 77);

    // The machine goes away: its rows stay, marked stale; this machine's chats go on.
    const std::string reachable = httpGet(local.port, "/api/state").headers.at("etag");
    sshd.stop();
    s = local.process.waitFor([](const json &j) { return machineState(j) == "unreachable"; }, 40);
    ASSERT_EQ(machineState(s), "unreachable") << s.dump();
    EXPECT_EQ(stateIfChanged(local.port, reachable).status, 200); // so is the tag
    EXPECT_FALSE(machineEntry(s, SshServer::kAlias).value("message", "").empty());
    EXPECT_EQ(findSession(s, kRemoteChat).value("stale", false), true);
    local.hook(promptPayload("local-chat-2", "Un'altra cosa"));
    s = local.process.waitFor([](const json &j) { return findSession(j, "local-chat-2").is_object(); });
    EXPECT_TRUE(findSession(s, "local-chat-2").is_object());
    EXPECT_TRUE(findSession(s, kRemoteChat).is_object());
    // A write for it is refused plainly rather than lost in silence.
    EXPECT_EQ(httpPost(local.port, "/api/mark", json{{"id", kRemoteChat}, {"mode", "needs"}}.dump()).status, 503);

    // ... and comes back by itself.
    ASSERT_TRUE(sshd.start());
    s = local.process.waitFor([](const json &j) { return machineState(j) == "connected"; }, 60);
    ASSERT_EQ(machineState(s), "connected") << s.dump();
    EXPECT_FALSE(findSession(s, kRemoteChat).contains("stale"));

    // Removed, it leaves the answer with its chats.
    ASSERT_EQ(httpPost(local.port, "/api/machines/remove", json{{"destination", SshServer::kAlias}}.dump()).status, 200);
    s = local.process.state();
    EXPECT_FALSE(findSession(s, kRemoteChat).is_object());
    EXPECT_TRUE(s["machines"].empty());
    unsetenv("VARNEL_SSH_CONFIG");
}

TEST(RemoteMachines, AChangeThereArrivesThroughTheRelayWithoutAPoll)
{
    if (!SshServer::available())
        GTEST_SKIP() << "openssh-server is not installed (scripts/packages.d/ssh.txt)";
    TempHome sshFolder;
    LiveService remote;
    ASSERT_TRUE(remote.process.start());
    const fs::path bin = fs::path(remote.home.path()) / ".claude/tavrin/bin";
    fs::create_directories(bin);
    fs::copy_file(serviceBinary(), bin / "varnel-service");
    SshServer sshd(sshFolder.path(), remote.home.path(), "http://127.0.0.1:" + std::to_string(remote.port));
    ASSERT_TRUE(sshd.start());
    setenv("VARNEL_SSH_CONFIG", sshd.clientConfig().c_str(), 1);
    // The machine's own poll an hour apart: only the relay's notices can bring a change in time.
    setenv("VARNEL_MACHINE_POLL_SECONDS", "3600", 1);
    LiveService local;
    const bool started = local.process.start();
    unsetenv("VARNEL_MACHINE_POLL_SECONDS");
    ASSERT_TRUE(started);

    remote.hook(promptPayload("remote-chat-1", "Sistema il deploy"));
    ASSERT_EQ(httpPost(local.port, "/api/machines/add", json{{"destination", SshServer::kAlias}}.dump()).status, 200);
    json s = local.process.waitFor([](const json &j) { return findSession(j, kRemoteChat).is_object(); }, 40);
    ASSERT_EQ(findSession(s, kRemoteChat).value("state", ""), "working") << s.dump();

    // Each change there shows here, state after state.
    const struct {
        json payload;
        const char *state;
    } steps[] = {
        {hookPayload("remote-chat-1", "PermissionRequest", {{"tool_name", "Bash"}}), "needs_you"},
        {toolPayload("remote-chat-1", "PostToolUse", "Bash"), "working"},
        {hookPayload("remote-chat-1", "Stop"), "done"},
    };
    for (const auto &step : steps) {
        remote.hook(step.payload);
        s = local.process.waitFor([&](const json &j) { return findSession(j, kRemoteChat).value("state", "") == step.state; }, 20);
        ASSERT_EQ(findSession(s, kRemoteChat).value("state", ""), step.state) << s.dump();
    }

    // The service there restarts: the relay takes its notices again and says so, and the next
    // change there arrives as before.
    ASSERT_EQ(remote.process.stop(), 0);
    ASSERT_TRUE(remote.process.start());
    remote.hook(promptPayload("remote-chat-2", "Dopo il riavvio"));
    const std::string second = std::string("@") + SshServer::kAlias + "/remote-chat-2";
    s = local.process.waitFor([&](const json &j) { return findSession(j, second).is_object(); }, 20);
    ASSERT_TRUE(findSession(s, second).is_object()) << s.dump();
    unsetenv("VARNEL_SSH_CONFIG");
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

HttpResult postWithKey(int port, const std::string &path, const json &body, const std::string &key)
{
    const std::string text = body.dump();
    return rawRequest(port, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                + "\r\nConnection: close\r\nX-Tavrin: 1\r\nX-Varnel-Key: " + key
                                + "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
}

TEST(RemoteMachines, APermissionRequestThereIsAnsweredHereWithThisMachinesKey)
{
    if (!SshServer::available())
        GTEST_SKIP() << "openssh-server is not installed (scripts/packages.d/ssh.txt)";
    TempHome sshFolder;
    LiveService remote;
    ASSERT_TRUE(remote.process.start());
    const fs::path bin = fs::path(remote.home.path()) / ".claude/tavrin/bin";
    fs::create_directories(bin);
    fs::copy_file(serviceBinary(), bin / "varnel-service");
    SshServer sshd(sshFolder.path(), remote.home.path(), "http://127.0.0.1:" + std::to_string(remote.port));
    ASSERT_TRUE(sshd.start());
    setenv("VARNEL_SSH_CONFIG", sshd.clientConfig().c_str(), 1);
    LiveService local;
    ASSERT_TRUE(local.process.start());
    const std::string localKey = readFile(local.home.tavrin() + "/answer-key");
    const std::string remoteKey = readFile(remote.home.tavrin() + "/answer-key");
    ASSERT_EQ(localKey.size(), 64u);
    ASSERT_NE(localKey, remoteKey);
    // The user answers from Varnel over there too, so its hooks wait for an answer.
    ASSERT_EQ(postWithKey(remote.port, "/api/permission/switch", {{"on", true}}, remoteKey).status, 200);

    ASSERT_EQ(httpPost(local.port, "/api/machines/add", json{{"destination", SshServer::kAlias}}.dump()).status, 200);
    const auto ask = [&](const std::string &command, RunResult &out) {
        return std::thread([&remote, command, &out] {
            out = remote.hook(hookPayload("remote-chat-1", "PermissionRequest",
                                          {{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}}));
        });
    };
    const auto permissionOf = [](const json &state) {
        const json chat = findSession(state, kRemoteChat);
        return chat.is_object() && chat.contains("permission") ? chat["permission"] : json::object();
    };
    const auto shownHere = [&](const std::string &command) {
        return permissionOf(local.process.waitFor(
            [&](const json &j) { return permissionOf(j).value("command", "") == command; }, 40));
    };

    RunResult allowed;
    std::thread waiting = ask("make deploy", allowed);
    // A check that fails while a hook waits there: turning the answers off there ends its wait.
    struct EndWait {
        std::thread &hook;
        std::function<void()> end;
        ~EndWait()
        {
            if (hook.joinable()) {
                end();
                hook.join();
            }
        }
    } endWait{waiting, [&] { postWithKey(remote.port, "/api/permission/switch", {{"on", false}}, remoteKey); }};
    const json shown = shownHere("make deploy");
    ASSERT_EQ(shown.value("command", ""), "make deploy") << local.process.state().dump();
    EXPECT_EQ(shown.value("tool", ""), "Bash");
    const std::string id = shown.value("id", "");
    EXPECT_EQ(id.rfind(std::string("@") + SshServer::kAlias + "/", 0), 0u) << id;

    // Only this machine's key answers here: none, a made-up one, and the other machine's own
    // (which this machine never has) are all refused before anything is passed on.
    const json allow = {{"id", id}, {"behavior", "allow"}, {"origin", "bar"}};
    EXPECT_EQ(httpPost(local.port, "/api/permission/answer", allow.dump()).status, 403);
    for (const std::string &wrong : {std::string(64, '0'), remoteKey})
        EXPECT_EQ(postWithKey(local.port, "/api/permission/answer", allow, wrong).status, 403);
    EXPECT_EQ(remote.process.session("remote-chat-1").value_or(json()).value("state", ""), "needs_you");

    const HttpResult answered = postWithKey(local.port, "/api/permission/answer", allow, localKey);
    EXPECT_EQ(answered.status, 200) << answered.body;
    waiting.join();
    EXPECT_EQ(allowed.exitCode, 0);
    EXPECT_EQ(json::parse(allowed.out, nullptr, false),
              json::parse(R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"))
        << allowed.out;
    // The service there keeps its rule of one answer per request: its hook took the answer, and
    // the request is gone there.
    EXPECT_EQ(postWithKey(local.port, "/api/permission/answer", allow, localKey).status, 404);

    // Refused here, refused there.
    RunResult refused;
    waiting = ask("rm -rf /srv", refused);
    const json second = shownHere("rm -rf /srv");
    EXPECT_EQ(postWithKey(local.port, "/api/permission/answer",
                          {{"id", second.value("id", "")}, {"behavior", "deny"}, {"origin", "page"}}, localKey).status,
              200);
    waiting.join();
    EXPECT_EQ(json::parse(refused.out, nullptr, false)["hookSpecificOutput"]["decision"]["behavior"], "deny")
        << refused.out;

    // The machine goes out of reach while a request waits there: its chat offers nothing to
    // answer here, and an answer sent anyway is refused plainly.
    RunResult stranded;
    waiting = ask("make clean", stranded);
    const json third = shownHere("make clean");
    sshd.stop();
    const json away = local.process.waitFor([](const json &j) { return machineState(j) == "unreachable"; }, 40);
    ASSERT_EQ(machineState(away), "unreachable") << away.dump();
    EXPECT_TRUE(findSession(away, kRemoteChat).value("stale", false));
    EXPECT_FALSE(findSession(away, kRemoteChat).contains("permission")) << away.dump();
    EXPECT_EQ(postWithKey(local.port, "/api/permission/answer",
                          {{"id", third.value("id", "")}, {"behavior", "allow"}, {"origin", "bar"}}, localKey).status,
              503);
    // Answered at the machine itself instead; the hook there ends with that answer.
    EXPECT_EQ(postWithKey(remote.port, "/api/permission/answer",
                          {{"id", third.value("id", "").substr(third.value("id", "").find('/') + 1)},
                           {"behavior", "deny"}, {"origin", "bar"}}, remoteKey).status, 200);
    waiting.join();
    EXPECT_EQ(json::parse(stranded.out, nullptr, false)["hookSpecificOutput"]["decision"]["behavior"], "deny");
    unsetenv("VARNEL_SSH_CONFIG");
}

TEST(RemoteMachines, HostileDestinationsAreRefusedWithAReason)
{
    LiveService local;
    ASSERT_TRUE(local.process.start());
    const char *hostile[] = {
        "-oProxyCommand=touch /tmp/varnel-pwned", "-p22 host", "host; rm -rf ~", "a b", "$(id)",
        "host`id`", "host|cat", "user@@host", "@host", "host:0", "host:99999", "host:", "[::1", "[nothost]:22",
        "x\nHost evil", "", "host\tname", "ho'st", "ho\"st", "~/host", "-", ".hidden", "user@-host",
    };
    for (const char *d : hostile) {
        const HttpResult r = httpPost(local.port, "/api/machines/add", json{{"destination", d}}.dump());
        EXPECT_EQ(r.status, 400) << d;
        EXPECT_FALSE(r.json().value("error", "").empty()) << d;
    }
    EXPECT_TRUE(local.process.state()["machines"].empty());
    EXPECT_FALSE(fs::exists("/tmp/varnel-pwned"));
    EXPECT_FALSE(fs::exists(local.home.tavrin() + "/machines.json"));
}

TEST(RemoteMachines, DestinationsBecomeSshArgumentsThatAreNeverOptions)
{
    struct Case {
        const char *text, *user, *host;
        int port;
    } cases[] = {
        {"devbox", "", "devbox", 0},
        {"ada@build.example.com", "ada", "build.example.com", 0},
        {"ada@10.0.0.7:2222", "ada", "10.0.0.7", 2222},
        {"[::1]:22", "", "::1", 22},
        {"me@[fe80::1]", "me", "fe80::1", 0},
    };
    for (const Case &c : cases) {
        std::string error;
        const auto d = ssh::parseDestination(c.text, error);
        ASSERT_TRUE(d) << c.text << ": " << error;
        EXPECT_EQ(d->user, c.user);
        EXPECT_EQ(d->host, c.host);
        EXPECT_EQ(d->port, c.port);
        const auto args = ssh::commandArguments(*d, "true", "");
        ASSERT_GE(args.size(), 3u);
        EXPECT_EQ(args[args.size() - 3], "--");
        EXPECT_EQ(args[args.size() - 2], c.host);
        EXPECT_NE(std::find(args.begin(), args.end(), "BatchMode=yes"), args.end());
    }
}

TEST(RemoteMachines, LimitsAreTheAccountsAndTheFreshestFigureWins)
{
    json state = {{"sessions", json::array({{{"id", "here"}, {"startedAt", 10}}})},
                  {"limits", {{"windows", json::array({{{"label", "Current 5-hour session"}, {"pct", 10}, {"updatedAt", 100}},
                                                       {{"label", "Weekly (all models)"}, {"pct", 50}, {"updatedAt", 300}}})}}}};
    service::MachineCopy there;
    there.name = "devbox";
    there.state = service::MachineState::Unreachable;
    there.sessions = std::make_shared<const json>(service::remoteSessions(
        {{"sessions", json::array({{{"id", "c1"}, {"startedAt", 20}, {"link", "varnel-focus://x11?window=1"},
                                    {"permission", {{"id", "r1"}, {"tool", "Bash"}, {"command", "ls"}}}},
                                   {{"id", "@far/c2"}, {"machine", "far"}, {"startedAt", 30}}})}},
        "devbox"));
    there.windows = std::make_shared<const json>(json::array(
        {{{"label", "Current 5-hour session"}, {"pct", 30}, {"updatedAt", 200}},
         {{"label", "Weekly (all models)"}, {"pct", 40}, {"updatedAt", 250}}}));
    service::mergeMachines(state, {there});

    ASSERT_EQ(state["sessions"].size(), 2u); // a chat it got from a further machine is not echoed
    EXPECT_EQ(state["sessions"][0]["id"], "@devbox/c1"); // newest first across machines
    EXPECT_EQ(state["sessions"][0]["link"], "");
    EXPECT_EQ(state["sessions"][0]["stale"], true);
    EXPECT_FALSE(state["sessions"][0].contains("permission")); // answered over there, not here
    EXPECT_EQ(state["limits"]["windows"].size(), 2u);
    EXPECT_EQ(state["limits"]["windows"][0]["pct"], 30);
    EXPECT_EQ(state["limits"]["windows"][1]["pct"], 50);
    EXPECT_EQ(state["machines"][0], json({{"name", "devbox"}, {"state", "unreachable"}, {"message", ""}, {"chats", 1}}));
}

} // namespace
} // namespace varnel::test
