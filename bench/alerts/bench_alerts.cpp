#include "alerts/Tones.h"
#include "alerts/TransitionDetector.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kChats = 200;
constexpr int kEarlierFeeds = 1000;
constexpr double kPollSeconds = 2.0;

// Poll number `frame` of a busy day: every chat moves through working, done, the user's turn
// and a confirmation, each state lasting a few polls, with a context that keeps rising and
// falling, so feeds settle candidates, fire events and re-arm thresholds.
ChatSnaps chatsAt(int frame)
{
    static const QString states[] = {QStringLiteral("working"), QStringLiteral("done"),
                                     QStringLiteral("needs_you"), QStringLiteral("working"),
                                     QStringLiteral("needs_you"), QStringLiteral("waiting")};
    ChatSnaps chats;
    chats.reserve(kChats);
    for (int i = 0; i < kChats; ++i) {
        ChatSnap c;
        c.id = QStringLiteral("6f1c2a9e-%1").arg(i, 4, 10, QLatin1Char('0'));
        c.title = QStringLiteral("Chat numero %1").arg(i);
        c.project = QStringLiteral("progetto-%1").arg(i % 7);
        const int phase = ((frame + i) / 4) % 6;
        c.state = states[phase];
        c.ask = phase == 4 ? QStringLiteral("confirm") : QString();
        c.ctx = (frame * 3 + i * 7) % 100;
        c.terminal = i % 3 != 0;
        c.manual = i % 50 == 0;
        c.link = QStringLiteral("claude://resume/") + c.id;
        chats.append(c);
    }
    return chats;
}

LimitSnaps limitsAt(int frame)
{
    return {LimitSnap{QStringLiteral("Sessione 5 ore"), qint64(frame % 100)},
            LimitSnap{QStringLiteral("Settimana"), qint64((frame / 3) % 100)}};
}

// Baseline: what the dashboard model spends anyway to hand the detector one poll.
void BM_BuildSnapshots(benchmark::State &state)
{
    int frame = 0;
    for (auto _ : state) {
        ChatSnaps chats = chatsAt(frame);
        LimitSnaps limits = limitsAt(frame);
        benchmark::DoNotOptimize(chats);
        benchmark::DoNotOptimize(limits);
        ++frame;
    }
}
BENCHMARK(BM_BuildSnapshots)->Unit(benchmark::kMicrosecond);

// One feed of 200 chats and 2 limits to a detector that has already seen 1,000 polls.
void BM_DetectorFeed(benchmark::State &state)
{
    // The answers cycle with a period of 24 polls; pre-build them so only the feed is timed.
    constexpr int kDistinct = 24;
    QList<ChatSnaps> chats;
    QList<LimitSnaps> limits;
    for (int f = 0; f < kDistinct * 4; ++f) {
        chats.append(chatsAt(f));
        limits.append(limitsAt(f));
    }
    const int frames = int(chats.size());

    TransitionDetector detector;
    detector.repeatEvery = 120;
    int frame = 0;
    double now = 1.7e9;
    qsizetype fired = 0;
    for (; frame < kEarlierFeeds; ++frame, now += kPollSeconds)
        fired += detector.feed(true, chats[frame % frames], limits[frame % frames], now).size();

    qsizetype firedTimed = 0;
    for (auto _ : state) {
        Triggers out = detector.feed(true, chats[frame % frames], limits[frame % frames], now);
        firedTimed += out.size();
        benchmark::DoNotOptimize(out);
        ++frame;
        now += kPollSeconds;
    }
    state.counters["triggers/feed"] =
        benchmark::Counter(double(firedTimed) / double(std::max<int64_t>(state.iterations(), 1)));
    state.counters["warmup_triggers"] = double(fired);
}
BENCHMARK(BM_DetectorFeed)->Unit(benchmark::kMicrosecond);

// The longest tone: every sample of it.
const QString kLargestTone = QStringLiteral("tone:soft");

qsizetype largestToneSamples() { return qsizetype(Tones::render(Tones::notes(kLargestTone)).size()); }

// Baseline: a WAV of the same length, all silence.
void BM_WriteZeroSamples(benchmark::State &state)
{
    const qsizetype n = largestToneSamples();
    for (auto _ : state) {
        QByteArray out(44 + 2 * n, Qt::Uninitialized);
        char *at = out.data() + 44;
        for (qsizetype k = 0; k < n; ++k, at += 2)
            qToLittleEndian<qint16>(0, at);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["samples"] = double(n);
}
BENCHMARK(BM_WriteZeroSamples)->Unit(benchmark::kMicrosecond);

// What the first play of the largest tone costs before the cache serves it.
void BM_SynthesiseLargestTone(benchmark::State &state)
{
    const QList<Tones::Note> notes = Tones::notes(kLargestTone);
    for (auto _ : state) {
        QByteArray wav = Tones::encodeWav(Tones::render(notes));
        benchmark::DoNotOptimize(wav.data());
    }
    state.counters["samples"] = double(largestToneSamples());
}
BENCHMARK(BM_SynthesiseLargestTone)->Unit(benchmark::kMicrosecond);

// Every later play: a cache hit.
void BM_CachedTone(benchmark::State &state)
{
    Tones::wav(kLargestTone);
    for (auto _ : state) {
        QByteArray wav = Tones::wav(kLargestTone);
        benchmark::DoNotOptimize(wav.constData());
    }
}
BENCHMARK(BM_CachedTone);

} // namespace

BENCHMARK_MAIN();
