#include "model/Row.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

int Row::rank() const
{
    if (askKind == QLatin1String("confirm"))
        return 0;
    if (needs())
        return 1;
    if (busy())
        return 2;
    return 3;
}

QString Row::label() const
{
    switch (rank()) {
    case 0: return QStringLiteral("Da confermare");
    case 1: return QStringLiteral("Da scrivere");
    case 2: return QStringLiteral("Al lavoro");
    default: return QStringLiteral("Conclusa");
    }
}

QString Row::modelShort() const
{
    QStringList pieces = model.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return {};
    QString &first = pieces.first();
    if (first == QLatin1String("Sonnet"))
        first = QStringLiteral("Son");
    else if (first == QLatin1String("Haiku"))
        first = QStringLiteral("Hai");
    else if (first == QLatin1String("Fable"))
        first = QStringLiteral("Fab");
    else if (first != QLatin1String("Opus"))
        first.truncate(4);
    return pieces.join(QLatin1Char(' '));
}

bool operator==(const Row &a, const Row &b)
{
    return a.id == b.id && a.title == b.title && a.project == b.project && a.link == b.link
        && a.state == b.state && a.askKind == b.askKind && a.reason == b.reason
        && a.ctxPct == b.ctxPct && a.manual == b.manual && a.model == b.model;
}

QString resetText(double secondsLeft)
{
    const double minutes = std::trunc(secondsLeft / 60.0 + 0.5);
    // A year and more is as good as "unknown": the service never reports such resets, and
    // anything past this bound could not be turned into an integer safely.
    constexpr double kMaxMinutes = 1e12;
    if (!std::isfinite(minutes) || minutes < 1 || minutes > kMaxMinutes)
        return QStringLiteral("reset in corso");
    const auto m = static_cast<qint64>(minutes);
    if (m <= 59)
        return QStringLiteral("%1 min").arg(m);
    if (m <= 1439)
        return QStringLiteral("%1 h %2 min").arg(m / 60).arg(m % 60);
    return QStringLiteral("%1 g %2 h").arg(m / 1440).arg((m / 60) % 24);
}

QString Limit::reset(double now) const
{
    return resetText(resetsAt - now);
}

double nowSeconds()
{
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}
