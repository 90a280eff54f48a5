/*
 * Replays a timed script of hook events and status-line updates for six made-up chats by starting
 * this same binary for each step, with the JSON on its standard input. runDemo looks for the
 * service, finds its own executable, then walks the steps from script(), sleeping until each one
 * is due. It adds the chat's identity to the payload, and runCommand hands that over and waits for
 * the child to exit, so events go out in script order.
 */
#include "commands/Demo.h"

#include "Clock.h"
#include "http/LoopbackHttp.h"
#include "Paths.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace varnel::service {

using nlohmann::json;

namespace {

// One chat's fixed identity. termProgram and entrypoint reach the child through its environment,
// the rest through the payload. An empty termProgram leaves the variable unset; null is not
// allowed, as runCommand reads its first character.
struct DemoChat {
    const char *id;
    const char *dir;
    const char *termProgram;
    const char *entrypoint;
    const char *model;
};

const DemoChat kChats[] = {
    {"3f2a9c1e-6b7d-4e21-9a0f-1c2d3e4f5a61", "/home/demo/src/varnel-app", "vscode", "cli", "Opus 4.1"},
    {"8b41d0e2-1f3c-4a5b-8c7d-2e3f4a5b6c72", "/home/demo/src/sito-web", "tmux", "cli", "Sonnet 4.5"},
    {"c7e5a3b1-9d8f-4c2e-b1a0-3f4e5d6c7b83", "/home/demo/Documenti/analisi-dati", "", "claude-desktop", "Sonnet 4.5"},
    {"1d2c3b4a-5e6f-4071-8293-a4b5c6d7e894", "/home/demo/src/api-gateway", "", "cli", "Opus 4.1"},
    {"e9f8a7b6-c5d4-4e3f-a2b1-c0d9e8f7a6b5", "/home/demo/src/note-riunioni", "tmux", "cli", "Haiku 4.5"},
    {"5a6b7c8d-9e0f-4a1b-9c2d-3e4f5a6b7ca6", "/home/demo/src/infrastruttura", "vscode", "cli", "Opus 4.1"},
};

// Indexes into kChats, so the order here must follow the rows there: C is 2 and picks the
// analisi-dati chat. A new letter without a row would read past the table's end.
enum Who { A, B, C, D, E, F };

// One event of the script. When status is true the payload is ignored and statusPayload builds one
// at sending time, which is why those steps pass an empty {}.
struct Step {
    double at; // seconds from the start
    Who who;
    json payload; // without session_id, cwd, transcript_path: added per chat
    bool status = false;
};

// Takes extra by value, so the caller's object is left alone; the default argument gives an event
// without fields of its own an object to fill.
json hook(const char *name, json extra = json::object())
{
    extra["hook_event_name"] = name;
    extra["permission_mode"] = "default";
    return extra;
}

json tool(const char *name, const char *toolName, json input)
{
    return hook(name, {{"tool_name", toolName}, {"tool_input", std::move(input)}});
}

// Steps must stay sorted by time: runDemo sends them in list order, so one placed after a later
// step would go out at once. The chats end in different conditions: B and D have stopped, E has
// closed its session, C is left on a question, A on a dialog and F inside a Bash call.
std::vector<Step> script()
{
    return {
        {0.0, A, hook("SessionStart", {{"source", "startup"}})},
        {0.3, A, hook("UserPromptSubmit", {{"prompt", "Aggiungi i test per il parser delle date e sistema il caso dei fusi orari"}})},
        {0.6, B, hook("SessionStart", {{"source", "startup"}})},
        {1.0, B, hook("UserPromptSubmit", {{"prompt", "Sistema il layout della pagina contatti su mobile"}})},
        {1.2, A, tool("PreToolUse", "Read", {{"file_path", "/home/demo/src/varnel-app/src/DateParser.cpp"}})},
        {1.5, A, {}, true},
        {2.0, C, hook("SessionStart", {{"source", "startup"}})},
        {2.3, C, hook("UserPromptSubmit", {{"prompt", "Riassumi le vendite del trimestre per regione"}})},
        {2.6, C, {}, true},
        {3.0, A, tool("PostToolUse", "Read", {{"file_path", "/home/demo/src/varnel-app/src/DateParser.cpp"}})},
        {3.2, A, tool("PreToolUse", "Edit", {{"file_path", "/home/demo/src/varnel-app/tests/DateParserTest.cpp"}})},
        {3.5, B, tool("PreToolUse", "Bash", {{"command", "npm run build"}})},
        {3.8, B, {}, true},
        {4.0, D, hook("SessionStart", {{"source", "startup"}})},
        {4.3, D, hook("UserPromptSubmit", {{"prompt", "Aggiorna le dipendenze e verifica che la build passi"}})},
        {5.0, E, hook("SessionStart", {{"source", "startup"}})},
        {5.2, E, hook("UserPromptSubmit", {{"prompt", "Scrivi la bozza della mail per il team sul rilascio di venerdì"}})},
        {6.0, C, tool("PreToolUse", "AskUserQuestion", {{"questions", json::array()}})},
        {6.5, D, tool("PreToolUse", "Bash", {{"command", "npm update"}})},
        {7.0, D, tool("PermissionRequest", "Bash", {{"command", "npm update"}})},
        {7.1, D, hook("Notification", {{"message", "Claude needs your permission to use Bash"}, {"notification_type", "permission_prompt"}})},
        {7.5, D, {}, true},
        {8.0, B, tool("PostToolUse", "Bash", {{"command", "npm run build"}})},
        {8.3, B, hook("Stop", {{"stop_hook_active", false}})},
        {9.0, F, hook("SessionStart", {{"source", "resume"}})},
        {9.2, F, hook("UserPromptSubmit", {{"prompt", "Migra la pipeline CI ai nuovi runner e togli i job duplicati"}})},
        {9.5, F, {}, true},
        {10.0, E, hook("Stop", {{"stop_hook_active", false}})},
        {11.0, A, tool("PostToolUse", "Edit", {{"file_path", "/home/demo/src/varnel-app/tests/DateParserTest.cpp"}})},
        {11.5, A, tool("PreToolUse", "Bash", {{"command", "ctest -R DateParser"}})},
        {12.0, F, tool("PreToolUse", "Read", {{"file_path", "/home/demo/src/infrastruttura/.ci/pipeline.yml"}})},
        {12.5, F, {}, true},
        {14.0, A, tool("PostToolUse", "Bash", {{"command", "ctest -R DateParser"}})},
        {14.5, A, hook("Stop", {{"stop_hook_active", false}})},
        {15.0, A, {}, true},
        {16.0, D, tool("PostToolUse", "Bash", {{"command", "npm update"}})},
        {16.3, D, tool("PreToolUse", "Bash", {{"command", "npm run build"}})},
        {17.0, E, hook("SessionEnd", {{"reason", "prompt_input_exit"}})},
        {18.0, F, tool("PostToolUse", "Read", {{"file_path", "/home/demo/src/infrastruttura/.ci/pipeline.yml"}})},
        {18.3, F, tool("PreToolUse", "Edit", {{"file_path", "/home/demo/src/infrastruttura/.ci/pipeline.yml"}})},
        {18.6, F, {}, true},
        {20.0, D, tool("PostToolUse", "Bash", {{"command", "npm run build"}})},
        {20.4, D, hook("Stop", {{"stop_hook_active", false}})},
        {21.0, D, {}, true},
        {23.0, A, hook("UserPromptSubmit", {{"prompt", "Ora collega il parser al modulo di importazione"}})},
        {24.0, A, tool("PreToolUse", "mcp__jira__create_issue", {{"summary", "Importazione date"}})},
        {24.5, A, hook("Notification", {{"message", "Jira needs more information"}, {"notification_type", "elicitation_dialog"}})},
        {25.0, F, tool("PostToolUse", "Edit", {{"file_path", "/home/demo/src/infrastruttura/.ci/pipeline.yml"}})},
        {25.3, F, tool("PreToolUse", "Bash", {{"command", "act -j build"}})},
        {25.6, F, {}, true},
    };
}

// A status-line payload as Claude Code sends it, with figures that grow over the stretch.
json statusPayload(const DemoChat &chat, double at, double now)
{
    // Stays below 1, as the last step is at 25.6. At 13 s it would be 0.5: the context is 12 + 35
    // = 47 percent used with 53 remaining, and the two rate limits stand at 30.5 and 42.5.
    const double progress = at / 26.0;
    const int ctx = static_cast<int>(12 + 70 * progress) % 95;
    return {{"hook_event_name", "Status"},
            {"cwd", chat.dir},
            {"version", "2.0.14"},
            {"model", {{"id", "claude"}, {"display_name", chat.model}}},
            {"workspace", {{"current_dir", chat.dir}, {"project_dir", chat.dir}}},
            {"context_window", {{"context_window_size", 200000}, {"used_percentage", ctx}, {"remaining_percentage", 100 - ctx}}},
            {"rate_limits",
             {{"five_hour", {{"used_percentage", 23 + 15 * progress}, {"resets_at", std::floor(now) + 2 * 3600 + 13 * 60}}},
              {"seven_day", {{"used_percentage", 41 + 3 * progress}, {"resets_at", std::floor(now) + 3 * 86400 + 4 * 3600}}}}},
            {"cost", {{"total_cost_usd", 0.12 + progress}, {"total_duration_ms", 60000 * (1 + at)}}}};
}

bool serviceAnswers(int port)
{
    return loopbackRequest(port, "GET", "/api/health", "", 2).status == 200;
}

// Runs this binary's own hook or statusline command with the payload on its standard input.
void runCommand(const std::string &self, const char *command, const std::string &payload,
                const DemoChat &chat)
{
    // Leaves out the two variables the demo's own terminal may have set, so the child sees its
    // chat's values instead. The equals sign is part of the match: TERM_PROGRAM= goes,
    // TERM_PROGRAM_VERSION= stays.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (std::strncmp(*e, "TERM_PROGRAM=", 13) != 0 && std::strncmp(*e, "CLAUDE_CODE_ENTRYPOINT=", 23) != 0)
            env.emplace_back(*e);
    }
    if (*chat.termProgram)
        env.push_back(std::string("TERM_PROGRAM=") + chat.termProgram);
    env.push_back(std::string("CLAUDE_CODE_ENTRYPOINT=") + chat.entrypoint);
    // posix_spawn wants a null-ended array of pointers. They point into the strings of env, so env
    // must not change from here until the spawn has returned.
    std::vector<char *> envp;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int fds[2];
    // Close-on-exec matters for the write end: a child holding its own copy would never see the
    // end of its input. The copy that dup2 puts on descriptor 0 does not carry the flag and
    // survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char *argv[] = {self.c_str(), command, nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, const_cast<char *const *>(argv),
                               envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    // Closing the write end after this tells the child its input is complete. That has to come
    // before waitpid, or a child reading to the end and this process would wait for each other.
    if (rc == 0)
        (void)!::write(fds[1], payload.data(), payload.size());
    ::close(fds[1]);
    if (rc == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

} // namespace

int runDemo(int argc, char **argv)
{
    bool fast = false, loop = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fast") == 0)
            fast = true;
        else if (std::strcmp(argv[i], "--loop") == 0)
            loop = true;
    }
    const int port = portFromEnvironment();
    if (!serviceAnswers(port))
        std::fprintf(stderr, "varnel-service demo: no service answers on 127.0.0.1:%d; the events wait in the spool until it starts\n", port);

    char self[4096];
    // The link leads to the running executable, so the children are this same program. readlink
    // adds no terminator, hence the spare byte and the zero written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "varnel-service demo: cannot find my own binary\n");
        return 1;
    }
    self[n] = '\0';

    const Paths paths = pathsFromEnvironment();
    std::printf("Demo: %zu chats, about 26 s%s%s\n", sizeof kChats / sizeof kChats[0], fast ? " (fast)" : "",
                loop ? ", again and again until stopped" : "");
    std::fflush(stdout);
    // The service closes the chats of a client that is gone, and this process is their client:
    // looping, it stays, and so does a living dashboard, with a pause to look at each ending.
    constexpr double kPauseBetweenRounds = 8;
    do {
        // Taken anew each round. Due times count from here, so the time spent in commands does not
        // add up: if the step at 0.3 is done at 0.5, the one at 0.6 waits only 0.1 s.
        const double start = monotonicSeconds();
        for (const Step &step : script()) {
            if (!fast) {
                const double wait = start + step.at - monotonicSeconds();
                if (wait > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            }
            const DemoChat &chat = kChats[step.who];
            // A copy in either case, so the chat's fields are added to this payload and not to the
            // step.
            json payload = step.status ? statusPayload(chat, step.at, wallSeconds()) : step.payload;
            payload["session_id"] = chat.id;
            payload["cwd"] = chat.dir;
            payload["transcript_path"] = paths.dataDir.empty() ? "" : "/home/demo/.claude/projects/demo/" + std::string(chat.id) + ".jsonl";
            runCommand(self, step.status ? "statusline" : "hook", payload.dump(), chat);
        }
        if (loop)
            std::this_thread::sleep_for(std::chrono::duration<double>(fast ? 0.5 : kPauseBetweenRounds));
    } while (loop);
    std::printf("Demo finished.\n");
    return 0;
}

} // namespace varnel::service
