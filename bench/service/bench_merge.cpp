// The state answer with other machines merged in: this machine's 200 chats plus 10 machines of
// 200 chats each, beside the baselines measured in the same run: the answer for one machine of
// 200 chats as the service builds it without any machine, and one machine holding all 2,200
// chats itself (the same bytes out, no merge). The per-poll work of each machine's thread (parse
// its answer, turn its chats into merged ones) is measured too: it never runs in a request.
#include "machines/MachineMerge.h"
#include "store/ChatStore.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using varnel::service::Chat;
using varnel::service::ChatStore;
using varnel::service::MachineCopy;
using varnel::service::MachineState;

constexpr double kNow = 1781290000;
constexpr int kChats = 200;
constexpr int kMachines = 10;

ChatStore storeWith(int count, const std::string &prefix)
{
    static const char *const states[] = {"working", "needs_you", "done", "waiting", "needs_you"};
    std::vector<Chat> chats;
    for (int i = 0; i < count; ++i) {
        Chat c;
        c.id = prefix + "-" + std::to_string(i) + "-9f2c1e7a-4b1d-4c55-9a0e-2f6c0d7e8b91";
        c.title = "Refactor the parser of module " + std::to_string(i);
        c.project = "project-" + std::to_string(i % 12);
        c.state = states[i % 5];
        c.ask = i % 2 ? "confirm" : "write";
        c.reason = "Waiting for permission to run Bash";
        c.contextPct = i % 100;
        c.model = "Opus 4.1";
        c.startedAt = kNow - 86400 + i * 37;
        c.updatedAt = c.seenAt = kNow - i;
        chats.push_back(std::move(c));
    }
    ChatStore store;
    store.restore(std::move(chats), json::array({{{"key", "five_hour"}, {"pct", 42}, {"resetsAt", kNow + 3600}, {"seenAt", kNow - 5}},
                                                 {{"key", "seven_day"}, {"pct", 36}, {"resetsAt", kNow + 86400}, {"seenAt", kNow - 5}}}));
    return store;
}

std::vector<MachineCopy> machineCopies()
{
    std::vector<MachineCopy> out;
    for (int m = 0; m < kMachines; ++m) {
        const std::string name = "devbox-" + std::to_string(m);
        const json state = storeWith(kChats, name).state(kNow);
        MachineCopy copy;
        copy.name = name;
        copy.state = m % 3 == 0 ? MachineState::Unreachable : MachineState::Connected;
        copy.sessions = std::make_shared<const json>(varnel::service::remoteSessions(state, name));
        copy.windows = std::make_shared<const json>(state["limits"]["windows"]);
        out.push_back(std::move(copy));
    }
    return out;
}

std::string body(json &j)
{
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void OneMachine200Chats(benchmark::State &state)
{
    const ChatStore store = storeWith(kChats, "local");
    for (auto _ : state) {
        json j = store.state(kNow);
        benchmark::DoNotOptimize(body(j));
    }
}
BENCHMARK(OneMachine200Chats)->Unit(benchmark::kMicrosecond);

void OneMachine2200Chats(benchmark::State &state)
{
    const ChatStore store = storeWith(kChats * (kMachines + 1), "local");
    for (auto _ : state) {
        json j = store.state(kNow);
        benchmark::DoNotOptimize(body(j));
    }
}
BENCHMARK(OneMachine2200Chats)->Unit(benchmark::kMicrosecond);

void TenMachinesMerged(benchmark::State &state)
{
    const ChatStore store = storeWith(kChats, "local");
    const std::vector<MachineCopy> copies = machineCopies();
    for (auto _ : state) {
        json j = store.state(kNow);
        varnel::service::mergeMachines(j, copies);
        benchmark::DoNotOptimize(body(j));
    }
}
BENCHMARK(TenMachinesMerged)->Unit(benchmark::kMicrosecond);

// What one machine's thread does with each answer it polls (every 2 s, off any request).
void OneMachinesPollTurnedIntoCopy(benchmark::State &state)
{
    json j = storeWith(kChats, "remote").state(kNow);
    const std::string answer = body(j);
    for (auto _ : state) {
        const json parsed = json::parse(answer);
        benchmark::DoNotOptimize(varnel::service::remoteSessions(parsed, "devbox"));
    }
}
BENCHMARK(OneMachinesPollTurnedIntoCopy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
