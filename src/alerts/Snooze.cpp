/*
 * Works out when a snooze until morning ends and words the text that tells a snooze's end.
 */
#include "alerts/Snooze.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace {

QDateTime at(double seconds, const QTimeZone &zone)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(seconds * 1000.0)), zone);
}

} // namespace

double Snooze::nextMorning(double now, const QTimeZone &zone)
{
    const QDate today = at(now, zone).date();
    const QTime morning(kMorningHour, 0, 0);
    QDateTime end(today, morning, zone);
    // At exactly 08:00 the end moves to tomorrow, so it is always later than now. Adding a
    // calendar day instead of 24 hours keeps the clock time across a daylight saving change.
    if (!(double(end.toMSecsSinceEpoch()) / 1000.0 > now))
        end = QDateTime(today.addDays(1), morning, zone);
    return double(end.toMSecsSinceEpoch()) / 1000.0;
}

std::optional<QString> Snooze::text(double until, double now, const QTimeZone &zone)
{
    // The negated form also turns away a NaN.
    if (!(until > now))
        return std::nullopt;
    // An instant beyond what a date can hold is not a real deadline; say nothing rather than
    // print nonsense.
    if (!std::isfinite(until) || until > 253402300799.0)
        return std::nullopt;
    const QDateTime end = at(until, zone);
    // Dates are compared in the given zone: at 23:00, an end at 00:30 already gets its weekday.
    const bool today = end.date() == at(now, zone).date();
    const QLocale italian(QLocale::Italian, QLocale::Italy);
    return QStringLiteral("Silenziati fino alle ")
        + italian.toString(end, today ? QStringLiteral("HH:mm") : QStringLiteral("dddd HH:mm"));
}
