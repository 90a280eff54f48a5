#pragma once

#include <QDateTime>
#include <QVariant>

#include <optional>

// Typed reads of settings values that survive every QSettings backend. The macOS defaults store
// keeps real booleans and dates; the INI file used on Linux hands booleans back as the texts
// "true" and "false", so a plain type test would mistake every stored Bool for a foreign value.

// The Bool held by `value`, or nothing when it holds something else (or nothing).
std::optional<bool> storedBool(const QVariant &value);

// The point in time held by `value`, or nothing when it holds something else.
std::optional<QDateTime> storedDate(const QVariant &value);
