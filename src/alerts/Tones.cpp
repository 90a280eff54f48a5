#include "alerts/Tones.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kAttackSeconds = 0.015;
constexpr double kDecay = 4.5; // amplitude falls to e^-4.5 at the note's nominal end
constexpr double kGain = 0.32;
constexpr double kTailSeconds = 0.05;
// Full scale is kept just short of 32767 so rounding in players never wraps.
constexpr float kFullScale = 32000.0f;
constexpr double kTwoPi = 6.283185307179586476925286766559;

void putU32(char *at, quint32 v) { qToLittleEndian(v, at); }
void putU16(char *at, quint16 v) { qToLittleEndian(v, at); }

} // namespace

namespace Tones {

const QList<Entry> &all()
{
    static const QList<Entry> catalogue = {
        {QStringLiteral("tone:chime"), QStringLiteral("Campanello")},
        {QStringLiteral("tone:alert"), QStringLiteral("Allerta")},
        {QStringLiteral("tone:soft"), QStringLiteral("Morbido")},
        {QStringLiteral("tone:triple"), QStringLiteral("Tre note")},
        {QStringLiteral("tone:low"), QStringLiteral("Grave")},
    };
    return catalogue;
}

QList<Note> notes(const QString &id)
{
    if (id == QLatin1String("tone:alert"))
        return {{988, 0.00, 0.10}, {1319, 0.12, 0.10}, {988, 0.24, 0.10}, {1319, 0.36, 0.16}};
    if (id == QLatin1String("tone:soft"))
        return {{523, 0.00, 0.35}, {784, 0.14, 0.45}};
    if (id == QLatin1String("tone:triple"))
        return {{784, 0.00, 0.18}, {988, 0.13, 0.18}, {1175, 0.26, 0.26}};
    if (id == QLatin1String("tone:low"))
        return {{330, 0.00, 0.22}, {247, 0.20, 0.30}};
    return {{660, 0.00, 0.15}, {880, 0.17, 0.15}};
}

std::vector<float> render(const QList<Note> &noteList)
{
    double end = 0;
    for (const Note &n : noteList)
        end = std::max(end, n.start + n.duration);
    const auto count = static_cast<qint64>((end + kTailSeconds) * kSampleRate);
    std::vector<float> samples(static_cast<std::size_t>(std::max<qint64>(count, 0)), 0.0f);
    const auto total = static_cast<qint64>(samples.size());

    for (const Note &note : noteList) {
        const auto s0 = static_cast<qint64>(note.start * kSampleRate);
        const auto length = static_cast<qint64>(note.duration * kSampleRate);
        for (qint64 i = 0; i < length; ++i) {
            const qint64 k = s0 + i;
            if (k >= total)
                continue;
            const double t = double(i) / kSampleRate;
            // Linear 15 ms attack, then a decay scaled to the note's length; no release tail.
            const double v = std::exp(-kDecay * t / note.duration)
                * std::min(t / kAttackSeconds, 1.0) * std::sin(kTwoPi * note.frequency * t)
                * kGain;
            samples[static_cast<std::size_t>(k)] += static_cast<float>(v);
        }
    }
    return samples;
}

QByteArray encodeWav(const std::vector<float> &samples)
{
    const auto dataBytes = static_cast<quint32>(samples.size() * 2);
    QByteArray out(44 + qsizetype(dataBytes), Qt::Uninitialized);
    char *p = out.data();
    std::copy_n("RIFF", 4, p);
    putU32(p + 4, 36 + dataBytes);
    std::copy_n("WAVE", 4, p + 8);
    std::copy_n("fmt ", 4, p + 12);
    putU32(p + 16, 16);                     // format block size
    putU16(p + 20, 1);                      // PCM
    putU16(p + 22, 1);                      // mono
    putU32(p + 24, kSampleRate);            // samples per second
    putU32(p + 28, kSampleRate * 2);        // bytes per second
    putU16(p + 32, 2);                      // bytes per frame
    putU16(p + 34, 16);                     // bits per sample
    std::copy_n("data", 4, p + 36);
    putU32(p + 40, dataBytes);

    char *at = p + 44;
    for (const float v : samples) {
        // Overlapping notes may add past full scale; clip rather than wrap. NaN clips to 0.
        const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
        const auto s = static_cast<qint16>(clamped * kFullScale); // truncates toward zero
        qToLittleEndian(s, at);
        at += 2;
    }
    return out;
}

QByteArray wav(const QString &id)
{
    // Every id outside the catalogue sounds as the chime, so they all share its entry and the
    // cache never holds more than the five tones.
    const auto known = std::find_if(all().cbegin(), all().cend(),
                                    [&](const Entry &e) { return e.id == id; });
    const QString key = known != all().cend() ? id : all().first().id;

    static QMutex mutex;
    static QHash<QString, QByteArray> cache;
    QMutexLocker lock(&mutex);
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it.value();
    const QByteArray data = encodeWav(render(notes(key)));
    cache.insert(key, data);
    return data;
}

} // namespace Tones
