/*
 * Reads a permission request out of JSON and words it for display. Parsing refuses the whole
 * request only when its id or tool is missing; other fields just stay empty, and the wording skips
 * what is empty.
 */
#include "model/PermissionRequest.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// A value of another type reads as empty, the same as a missing one.
QString text(const QJsonObject &o, QLatin1String key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

} // namespace

QString PermissionRequest::subject() const
{
    // The first field that is not empty wins, so the order matters: a request with both a command
    // and a file shows the command alone.
    if (!command.isEmpty())
        return command;
    // File "a.cpp" with diff "+3 -1" reads "a.cpp (+3 -1)".
    if (!file.isEmpty())
        return diff.isEmpty() ? file : file + QStringLiteral(" (") + diff + QLatin1Char(')');
    if (!url.isEmpty())
        return url;
    if (!query.isEmpty())
        return query;
    return detail;
}

QString PermissionRequest::text() const
{
    // Questions replace the tool, subject and description altogether.
    if (!questions.isEmpty()) {
        QStringList lines;
        for (const ClaudeQuestion &q : questions)
            lines << (q.header.isEmpty() ? q.question : q.header + QStringLiteral(": ") + q.question);
        return lines.join(QLatin1Char('\n'));
    }
    const QString what = subject();
    QString out = what.isEmpty() ? tool : tool + QStringLiteral(": ") + what;
    if (!description.isEmpty())
        out += QLatin1Char('\n') + description;
    return out;
}

// A new field must be compared here too: Row's equality relies on this, and the model emits
// rowsChanged() only when rows differ.
bool operator==(const PermissionRequest &a, const PermissionRequest &b)
{
    return a.id == b.id && a.tool == b.tool && a.command == b.command && a.description == b.description
        && a.file == b.file && a.diff == b.diff && a.url == b.url && a.query == b.query
        && a.detail == b.detail && a.questions == b.questions;
}

std::optional<PermissionRequest> permissionRequestFrom(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    PermissionRequest r;
    r.id = text(o, QLatin1String("id"));
    r.tool = text(o, QLatin1String("tool"));
    if (r.id.isEmpty() || r.tool.isEmpty())
        return std::nullopt;
    r.command = text(o, QLatin1String("command"));
    r.description = text(o, QLatin1String("description"));
    r.file = text(o, QLatin1String("file"));
    r.diff = text(o, QLatin1String("diff"));
    r.url = text(o, QLatin1String("url"));
    r.query = text(o, QLatin1String("query"));
    r.detail = text(o, QLatin1String("detail"));
    // Questions that cannot all be shown are left to the terminal: an answer names each of them.
    for (const QJsonValue &qv : o.value(QLatin1String("questions")).toArray()) {
        const QJsonObject qo = qv.toObject();
        ClaudeQuestion q;
        q.header = text(qo, QLatin1String("header"));
        q.question = text(qo, QLatin1String("question"));
        q.multiSelect = qo.value(QLatin1String("multiSelect")).toBool();
        for (const QJsonValue &ov : qo.value(QLatin1String("options")).toArray()) {
            const QJsonObject oo = ov.toObject();
            ClaudeQuestion::Option option{text(oo, QLatin1String("label")), text(oo, QLatin1String("description"))};
            // Options without a label are dropped before the count below, so two options with one
            // unlabelled fail it.
            if (!option.label.isEmpty())
                q.options << option;
        }
        // One unusable question discards them all, but the request itself is still returned. If
        // the second of three has a single option, the first is cleared and the third is never
        // read.
        if (q.question.isEmpty() || q.options.size() < 2) {
            r.questions.clear();
            break;
        }
        r.questions << q;
    }
    return r;
}
