#pragma once

#include "updates/UpdateInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The rules for believing an update manifest and for ordering dotted versions. No input or output.
namespace UpdateLogic {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr qsizetype kMaxManifestBytes = 64 * 1024;
constexpr int kMaxNotes = 8;
// Notes are single lines in an alert; a longer one is cut to this many characters.
constexpr int kMaxNoteChars = 240;
// Versions are shown in alerts and messages; a longer one is not a version.
constexpr int kMaxVersionChars = 64;

// The manifest in `bytes`, when it is a JSON object with a usable "version" and an https "url"
// on one of `hosts`; nothing otherwise.
std::optional<UpdateInfo> parse(const QByteArray &bytes, const QStringList &hosts);

// Whether version `a` is newer than `than`. Nothing is newer than a version without any
// component above 0 ("dev", "0.0").
bool isNewer(const QString &a, const QString &than);

// The numeric components of a dotted version: pieces between dots, each reduced to its digits;
// a piece without readable digits counts as 0. "1.2.10" → 1, 2, 10; "dev" → 0; "" → none.
QList<qint64> parts(const QString &version);

// Whether `raw` is an https link on one of `hosts`, judged on the text exactly as written.
bool isAllowedDownload(const QString &raw, const QStringList &hosts);

} // namespace UpdateLogic
