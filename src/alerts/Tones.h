#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// The five built-in alert sounds: short runs of decaying sine notes, synthesised into an
// in-memory 16-bit mono WAV the first time they are asked for.
namespace Tones {

struct Note {
    double frequency; // hertz
    double start;     // seconds from the beginning of the tone
    double duration;  // seconds
};

struct Entry {
    QString id;   // "tone:chime", ...
    QString name; // Italian name for the settings list
};

constexpr int kSampleRate = 44100;

// The catalogue, in the order of the settings list.
const QList<Entry> &all();

// A tone's notes; any id that is not in the catalogue sounds as the chime.
QList<Note> notes(const QString &id);

// The tone as a complete WAV file. Synthesised once per run, then served from memory; never
// fails. Meant for the main thread, but safe from any.
QByteArray wav(const QString &id);

// The steps of `wav`, without the cache.
std::vector<float> render(const QList<Note> &notes);
QByteArray encodeWav(const std::vector<float> &samples);

} // namespace Tones
