// Handling one state answer of 1,000 chats (parse, snapshots, rows, sort) beside the bare
// QJsonDocument parse of the same bytes, which is the floor any handling stands on.
#include "model/StateAnswer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// Every field is derived from the index, so a given count yields the same bytes on each run and
// timings stay comparable.
QByteArray answerWithChats(int count)
{
    static const char *const states[] = {"working", "needs_you", "done", "waiting", "needs_you"};
    QJsonArray sessions;
    for (int i = 0; i < count; ++i) {
        // The moduli mix the cases: of 1,000 chats, 59 are hidden (0, 17, up to 986), and
        // updatedAt rises by one per chat, so the array runs from oldest to newest.
        QJsonObject s{
            {"id", QStringLiteral("chat-%1-9f2c1e7a").arg(i)},
            {"vis", i % 17 == 0 ? "hidden" : "visible"},
            {"state", states[i % 5]},
            {"title", QStringLiteral("Refactor the parser of module %1").arg(i)},
            {"project", QStringLiteral("project-%1").arg(i % 12)},
            {"link", ""},
            {"reason", "Waiting for permission to run Bash"},
            {"contextPct", i % 100},
            {"model", "Opus 4.1"},
            {"terminal", true},
            {"manual", QJsonValue::Null},
            {"updatedAt", 1781290000 + i},
        };
        // Only the first of the two "needs_you" slots carries an ask: chat 1 gets "confirm", chat
        // 6 "write", while chat 4 needs the user with no ask at all.
        if (i % 5 == 1)
            s.insert("ask", QJsonObject{{"kind", i % 2 ? "confirm" : "write"}});
        sessions.append(s);
    }
    QJsonObject limits{{"windows", QJsonArray{
        QJsonObject{{"label", "Current 5-hour session"}, {"pct", 42}, {"resetsAt", 1781290000}},
        QJsonObject{{"label", "Weekly (all models)"}, {"pct", 36}, {"resetsAt", 1781730000}}}}};
    return QJsonDocument(QJsonObject{{"sessions", sessions}, {"limits", limits}}).toJson(QJsonDocument::Compact);
}

// Built on the first call and then shared by reference, so both benchmarks parse identical bytes.
const QByteArray &body()
{
    static const QByteArray bytes = answerWithChats(1000);
    return bytes;
}

void BM_BareJsonParse(benchmark::State &state)
{
    // DoNotOptimize keeps the compiler from dropping a parse whose result is unused.
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(body()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body().size());
}

void BM_HandleStateAnswer(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(parseStateAnswer(body()));
    // Same byte count as the baseline, so the two throughputs compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body().size());
}

} // namespace

BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandleStateAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
