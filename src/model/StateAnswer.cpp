/*
 * Turns the body of a state answer into chat snapshots, sorted display rows, plan limits and
 * machine statuses. A body that is broken as a whole (empty, not a JSON object, or without an
 * array of session objects) returns before usable is set. After that point a bad session is
 * skipped alone, and a bad field falls back to a default. Each accepted session gives a ChatSnap,
 * and those fit for display give a Row too, built from the same local values so that the two
 * agree. Snapshots keep the order of the answer, while rows are sorted by rank.
 */
#include "model/StateAnswer.h"

#include "model/ChatLink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

// Doubles in this open interval convert to qint64 without overflow.
constexpr double kInt64Bound = 9223372036854775808.0; // 2^63

// The fallback stands in for a missing or non-string value only: a title sent as "" stays empty
// and does not become "Chat".
QString text(const QJsonObject &o, QLatin1String key, const QString &fallback = {})
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : fallback;
}

// "contextPct" counts only when it is a JSON number holding an exact integer.
std::optional<qint64> wholeNumber(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // 42.0 gives 42, while 42.5 gives nothing. The bounds differ because qint64 holds -2^63 but
    // ends one short of 2^63.
    if (!std::isfinite(d) || std::trunc(d) != d || d >= kInt64Bound || d < -kInt64Bound)
        return std::nullopt;
    return static_cast<qint64>(d);
}

QString askKindOf(const QJsonObject &session)
{
    const QJsonValue ask = session.value(QLatin1String("ask"));
    if (!ask.isObject())
        return {};
    return text(ask.toObject(), QLatin1String("kind"));
}

bool sessionsAreObjects(const QJsonArray &sessions)
{
    // True for an empty array as well, so an answer with no sessions is usable and simply lists no
    // chats.
    return std::all_of(sessions.begin(), sessions.end(),
                       [](const QJsonValue &v) { return v.isObject(); });
}

void parseLimits(const QJsonObject &root, StateAnswer &out)
{
    // Missing or malformed limits leave both limit lists empty and do not affect whether the
    // answer is usable.
    const QJsonValue limits = root.value(QLatin1String("limits"));
    if (!limits.isObject())
        return;
    const QJsonValue windows = limits.toObject().value(QLatin1String("windows"));
    if (!windows.isArray())
        return;
    const QJsonArray list = windows.toArray();
    // Only an array of objects is a list of limits: one stray entry makes the whole list suspect.
    if (!std::all_of(list.begin(), list.end(), [](const QJsonValue &entry) { return entry.isObject(); }))
        return;
    for (const QJsonValue &entry : list) {
        const QJsonObject w = entry.toObject();
        const QString label = text(w, QLatin1String("label"));
        QString name;
        // Labels are matched by fragments in any letter case. "Weekly, all models" gives
        // "Settimana"; a weekly label without "all" matches neither branch and is skipped.
        if (label.contains(QLatin1String("5-hour"), Qt::CaseInsensitive))
            name = QStringLiteral("Sessione 5 ore");
        else if (label.contains(QLatin1String("weekly"), Qt::CaseInsensitive)
                 && label.contains(QLatin1String("all"), Qt::CaseInsensitive))
            name = QStringLiteral("Settimana");
        else
            continue;
        const QJsonValue pctValue = w.value(QLatin1String("pct"));
        if (!pctValue.isDouble())
            continue;
        // 79.5 becomes 80. The range is checked after rounding and before the cast, because
        // converting a double that qint64 cannot hold is undefined behaviour.
        const double pct = std::round(pctValue.toDouble()); // halves away from zero
        if (!std::isfinite(pct) || pct >= kInt64Bound || pct < -kInt64Bound)
            continue;
        const QJsonValue resetsAt = w.value(QLatin1String("resetsAt"));
        Limit limit{name, static_cast<qint64>(pct), resetsAt.isDouble() ? resetsAt.toDouble() : 0.0};
        // Built before the move below, which may empty limit.name. Both lists grow together, so
        // equal indexes mean the same limit.
        out.limitSnaps.append(LimitSnap{limit.name, limit.pct});
        out.limits.append(std::move(limit));
    }
}

} // namespace

StateAnswer parseStateAnswer(const QByteArray &body)
{
    StateAnswer out;
    if (body.isEmpty())
        return out;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return out;
    const QJsonObject root = doc.object();
    const QJsonValue sessionsValue = root.value(QLatin1String("sessions"));
    if (!sessionsValue.isArray())
        return out;
    const QJsonArray sessions = sessionsValue.toArray();
    // One entry that is not an object rejects the whole answer, so a damaged list is not taken for
    // a shorter one.
    if (!sessionsAreObjects(sessions))
        return out;

    // Set before the sessions are read: the answer stays usable even if each of them is skipped
    // below.
    out.usable = true;
    parseLimits(root, out);
    out.machines = parseMachineStatuses(root);

    out.chats.reserve(sessions.size());
    out.rows.reserve(sessions.size());
    for (const QJsonValue &entry : sessions) {
        const QJsonObject s = entry.toObject();
        const QJsonValue idValue = s.value(QLatin1String("id"));
        const QJsonValue visValue = s.value(QLatin1String("vis"));
        if (!idValue.isString() || !visValue.isString())
            continue;
        const QString vis = visValue.toString();
        const QString state = text(s, QLatin1String("state"));
        const bool visible = vis == QLatin1String("visible");
        // Both fields must say closed. A session with vis "closed" and state "working" is skipped
        // altogether, while one closed in both still gives a snapshot but no row.
        const bool closed = vis == QLatin1String("closed") && state == QLatin1String("closed");
        if (!visible && !closed)
            continue;

        const QString id = idValue.toString();
        const QString title = text(s, QLatin1String("title"), QStringLiteral("Chat"));
        const QString project = text(s, QLatin1String("project"));
        // Only a link a chat can have is taken: another kind would reach the system's opener.
        QString link = text(s, QLatin1String("link"));
        if (!ChatLinks::isChatLink(link))
            link.clear();
        const QString ask = askKindOf(s);
        // The snapshot keeps an unknown percentage apart from zero; the row shows 0 for both.
        const std::optional<qint64> ctx = wholeNumber(s.value(QLatin1String("contextPct")));
        const QJsonValue manualValue = s.value(QLatin1String("manual"));
        const QJsonValue terminal = s.value(QLatin1String("terminal"));
        const QString machine = text(s, QLatin1String("machine"));
        // A chat on another machine never opens anything here, whatever its answer says.
        if (!machine.isEmpty())
            link.clear();

        ChatSnap snap;
        snap.id = id;
        snap.title = title;
        snap.project = project;
        snap.state = state;
        snap.ask = ask;
        snap.ctx = ctx;
        snap.terminal = terminal.isBool() && terminal.toBool();
        // Any value other than null counts as a mark, whatever its shape. For {} this is true
        // although the row, which needs a mode text, gets no manual value.
        snap.manual = !manualValue.isUndefined() && !manualValue.isNull();
        snap.link = link;
        snap.machine = machine;
        // Only a chat that waits for a confirmation has a dialog to answer; another machine's only
        // while that machine is reached (the service here passes the answer on to it).
        const bool reached = machine.isEmpty() || !s.value(QLatin1String("stale")).toBool(false);
        if (reached && state == QLatin1String("needs_you") && ask == QLatin1String("confirm"))
            snap.permission = permissionRequestFrom(s.value(QLatin1String("permission")));
        // Copied out now because the snapshot is moved into the list next, and the row still needs
        // it.
        const auto permission = snap.permission;
        out.chats.append(std::move(snap));

        // A row needs a state word, and closed chats never show.
        const QJsonValue stateValue = s.value(QLatin1String("state"));
        // Tests the raw value, since text() turns a missing state into an empty string and would
        // hide the difference.
        if (!visible || !stateValue.isString() || state == QLatin1String("closed"))
            continue;
        Row row;
        row.id = id;
        row.title = title;
        row.project = project;
        row.link = link;
        row.state = state;
        // needs() reads row.state, so the state has to be assigned first. Any ask other than
        // "confirm", a missing one included, becomes "write".
        if (row.needs())
            row.askKind = ask == QLatin1String("confirm") ? QStringLiteral("confirm") : QStringLiteral("write");
        row.reason = text(s, QLatin1String("reason"));
        row.ctxPct = ctx.value_or(0);
        // The mark comes either as an object with a "mode" string or as a bare string; other
        // shapes leave row.manual unset.
        if (manualValue.isObject()) {
            const QJsonValue mode = manualValue.toObject().value(QLatin1String("mode"));
            if (mode.isString())
                row.manual = mode.toString();
        } else if (manualValue.isString()) {
            row.manual = manualValue.toString();
        }
        row.model = text(s, QLatin1String("model"));
        row.machine = machine;
        row.stale = s.value(QLatin1String("stale")).toBool(false);
        row.permission = permission;
        out.rows.append(std::move(row));
    }

    // Stable, so chats of equal rank keep the order of the answer: two working chats sent as A, B
    // stay A, B instead of swapping between polls.
    std::stable_sort(out.rows.begin(), out.rows.end(),
                     [](const Row &a, const Row &b) { return a.rank() < b.rank(); });
    return out;
}
