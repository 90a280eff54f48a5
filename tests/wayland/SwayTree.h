/*
 * Runs swaymsg as a child process and searches the JSON tree it prints. Each lookup fetches a
 * fresh tree, so a returned object is a snapshot and two calls may disagree. When no tree can be
 * read, the lookups give an empty object, just as when nothing matches.
 */
#pragma once
// What sway itself says of its windows, read with its own client (swaymsg), apart from the code
// under test.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <functional>

namespace swaytree {

// Blocks for up to 20 seconds. The output is returned even after a failure, so only `ok` tells a
// failed run from an empty answer: it needs a finish in time, no crash and exit code 0.
inline QByteArray swaymsg(const QStringList &args, bool *ok = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("swaymsg"), args);
    const bool done = p.waitForFinished(20000);
    if (ok)
        *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return p.readAllStandardOutput();
}

inline void eachView(const QJsonObject &node, const std::function<void(const QJsonObject &)> &f)
{
    // Nodes without a pid read as 0 and are passed over, but their children are still visited.
    if (node.value(QLatin1String("pid")).toInteger(0) > 0)
        f(node);
    // Floating windows sit in an array of their own and would be missed if only "nodes" were
    // walked.
    for (const char *children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
            eachView(child.toObject(), f);
    }
}

// The views (windows) of the tree, each as sway describes it.
inline QList<QJsonObject> views()
{
    QList<QJsonObject> out;
    eachView(QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object(),
             [&](const QJsonObject &v) { out.append(v); });
    return out;
}

// The first match in tree order wins, so a process with several windows yields just one of them.
inline QJsonObject viewWhere(const std::function<bool(const QJsonObject &)> &match)
{
    for (const QJsonObject &v : views()) {
        if (match(v))
            return v;
    }
    return {};
}

inline QJsonObject viewOfPid(qint64 pid)
{
    return viewWhere([pid](const QJsonObject &v) { return v.value(QLatin1String("pid")).toInteger() == pid; });
}

// A view with no X11 window reads as 0 here, so `window` must not be 0.
inline QJsonObject viewOfX11(quint32 window)
{
    return viewWhere(
        [window](const QJsonObject &v) { return v.value(QLatin1String("window")).toInteger() == qint64(window); });
}

// Empty when the focus is on something other than a view, such as an empty workspace.
inline QJsonObject focusedView()
{
    return viewWhere([](const QJsonObject &v) { return v.value(QLatin1String("focused")).toBool(); });
}

// "name (pid N, con M)" of a view, for messages.
inline QString describe(const QJsonObject &v)
{
    if (v.isEmpty())
        return QStringLiteral("no window");
    return QStringLiteral("\"%1\" (pid %2, con %3)")
        .arg(v.value(QLatin1String("name")).toString())
        .arg(v.value(QLatin1String("pid")).toInteger())
        .arg(v.value(QLatin1String("id")).toInteger());
}

// The name of the workspace holding the X11 window `window`; empty when none does.
inline QString workspaceOfX11(quint32 window)
{
    QString found;
    // Each node hands its workspace name down: below workspace "2", nested containers keep "2"
    // until the window is met.
    std::function<void(const QJsonObject &, const QString &)> walk = [&](const QJsonObject &node, const QString &ws) {
        const QString here = node.value(QLatin1String("type")).toString() == QLatin1String("workspace")
            ? node.value(QLatin1String("name")).toString()
            : ws;
        if (node.value(QLatin1String("window")).toInteger() == qint64(window))
            found = here;
        for (const char *children : {"nodes", "floating_nodes"}) {
            for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                walk(child.toObject(), here);
        }
    };
    walk(QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object(), QString());
    return found;
}

// Every view, for messages.
inline QString describeAll()
{
    QStringList all;
    for (const QJsonObject &v : views())
        all.append(describe(v) + QStringLiteral(" x11 %1").arg(v.value(QLatin1String("window")).toInteger()));
    return all.join(QStringLiteral(", "));
}

// Addresses the window by the id in `v`, so `v` should come from a recent lookup.
inline bool focus(const QJsonObject &v)
{
    bool ok = false;
    swaymsg({QStringLiteral("[con_id=%1] focus").arg(v.value(QLatin1String("id")).toInteger())}, &ok);
    return ok;
}

} // namespace swaytree
