#pragma once

#include <QString>
#include <QTimeZone>

#include <optional>

// The rules of silencing alerts for a while. Instants are seconds since 1970; the time zone is
// the one the user lives in, always passed in.
namespace Snooze {

// The hour the "until tomorrow morning" snooze ends at.
constexpr int kMorningHour = 8;

// The next 08:00 in `zone` that is later than `now`: today's when it is still ahead, otherwise
// tomorrow's.
double nextMorning(double now, const QTimeZone &zone);

// "Silenziati fino alle 14:30" while `until` is later than `now`; with the Italian weekday when
// the end is on another day ("Silenziati fino alle martedì 08:00"). Nothing when not snoozed.
std::optional<QString> text(double until, double now, const QTimeZone &zone);

} // namespace Snooze
