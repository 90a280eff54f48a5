#pragma once

#include <QString>
#include <QStringList>

// Where alert sounds come from besides the tones and the voice: the user's own files, kept in a
// folder of ours, and the desktop's sounds. Sound ids: "tone:" + tone, "system:" + name,
// "file:" + file name, "voice".
namespace SoundCatalog {

// "Varnel/Sounds" in the user's data folder (~/.local/share on Linux).
QString defaultCustomDir();

// The entries of `dir` in character-code order (capitals first), without names beginning with
// "."; empty when the folder is missing or unreadable.
QStringList listCustomFiles(const QString &dir);

// A name that stays inside the folder it is joined to: not empty, no "/", not "." or "..".
bool isPlainFileName(const QString &name);

// Where an imported file called `fileName` goes in `dir`: the name itself while it is free,
// otherwise "Ding 2.wav", "Ding 3.wav", … for "Ding.wav".
QString importTarget(const QString &dir, const QString &fileName);

// The name a sound id is shown under: "Voce", a tone's Italian name, or the id without its
// "system:" or "file:" prefix; any other id as it stands.
QString soundName(const QString &id);

} // namespace SoundCatalog
