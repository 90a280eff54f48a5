#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// Typed reads of stored preference values. Each gives nothing for a value of another JSON type,
// so a caller can tell "wrong type" from "missing" (QJsonValue::Undefined / Null) itself.
namespace PrefsJson {

std::optional<bool> toBool(const QJsonValue &v);
std::optional<QString> toText(const QJsonValue &v);
// Any finite JSON number.
std::optional<double> toNumber(const QJsonValue &v);
// A JSON number whose value is exactly a whole number within 64 bits (45 and 45.0, not 45.5
// nor 1e30).
std::optional<qint64> toInteger(const QJsonValue &v);
// An array holding only texts.
std::optional<QStringList> toTextList(const QJsonValue &v);

inline bool isAbsent(const QJsonValue &v) { return v.isUndefined() || v.isNull(); }

} // namespace PrefsJson
