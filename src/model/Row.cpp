#include "model/Row.h"

#include "model/ChatLink.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

namespace {

// How many UTF-16 units the first `count` characters of `text` take: a character outside the
// Basic Multilingual Plane (an emoji) is two units and is never split.
qsizetype codePointPrefixLength(const QString &text, int count)
{
    qsizetype at = 0;
    for (int n = 0; n < count && at < text.size(); ++n)
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
    return at;
}

} // namespace

bool Row::takesReply() const
{
    if (!needs() || askKind != QLatin1String("write") || manual || !machine.isEmpty() || stale)
        return false;
    const auto target = ChatLinks::parseFocusLink(QUrl(link), ChatLinks::socketRootsFromEnvironment());
    // Only a pane or a terminal's own window can be typed into; a bare window or process cannot.
    return target && target->kind != FocusTarget::Kind::X11 && target->kind != FocusTarget::Kind::Process;
}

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
        first.truncate(codePointPrefixLength(first, 4));
    return pieces.join(QLatin1Char(' '));
}

bool operator==(const Row &a, const Row &b)
{
    return a.id == b.id && a.title == b.title && a.project == b.project && a.link == b.link
        && a.state == b.state && a.askKind == b.askKind && a.reason == b.reason
        && a.ctxPct == b.ctxPct && a.manual == b.manual && a.model == b.model
        && a.permission == b.permission && a.machine == b.machine && a.stale == b.stale;
}

QString Row::placeText(const QString &project, const QString &machine)
{
    if (machine.isEmpty())
        return project;
    return project.isEmpty() ? machine : project + QStringLiteral(" · ") + machine;
}

QString resetText(double secondsLeft)
{
    const double minutes = std::trunc(secondsLeft / 60.0 + 0.5);
    // A count of minutes that does not fit a signed 64-bit integer (2^63 and beyond) cannot be
    // worded; every count under it is, however far off.
    constexpr double kMinutesBound = 9223372036854775808.0;
    if (!std::isfinite(minutes) || minutes < 1 || minutes >= kMinutesBound)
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
