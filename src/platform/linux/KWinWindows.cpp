/*
 * Runs short JavaScript programs inside KWin and turns their replies into window lists or
 * activation results. runScript writes a script file, stores the callback in m_pending under a
 * random token and asks KWin to load and then start the script, which calls back over D-Bus into
 * answer. An accepted reply, a load error and the timeout all end in finish, which takes the entry
 * out first, so whichever comes first decides the result. The replies and timeouts arrive through
 * the event loop.
 */
#include "platform/linux/KWinWindows.h"

#include "platform/linux/OwnPeer.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QString kKWin = QStringLiteral("org.kde.KWin");
const QString kPath = QStringLiteral("/org/varnel/KWinReply");

QString jsString(const QString &s)
{
    // A JSON string is a JavaScript string literal.
    const QByteArray quoted = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets and keeps the quotes: ["a"] becomes "a", so callers insert the
    // result into a script without quoting it again.
    return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
}

// A folder of this user's only, for the script files KWin reads.
QString scriptFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (base.isEmpty())
        base = QDir::tempPath();
    return base;
}

} // namespace

KWinWindows::KWinWindows(QDBusConnection bus, int timeoutMs) : m_bus(std::move(bus)), m_timeoutMs(timeoutMs)
{
    // Only slots marked Q_SCRIPTABLE are exported, here answer. Without a connection or with the
    // path already taken, m_registered stays false and runScript fails each request.
    m_registered = m_bus.isConnected()
                   && m_bus.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots);
}

KWinWindows::~KWinWindows()
{
    // Requests still pending are dropped without calling their callbacks; only their script files
    // are removed.
    const QStringList tokens = m_pending.keys();
    for (const QString &token : tokens) {
        const Pending p = m_pending.take(token);
        QFile::remove(p.file);
    }
    if (m_registered)
        m_bus.unregisterObject(kPath);
}

CompositorWindowList KWinWindows::windowsOfListing(const QString &json)
{
    CompositorWindowList windows;
    // Text that is not a JSON array yields an empty list, not an error.
    for (const QJsonValue &v : QJsonDocument::fromJson(json.toUtf8()).array()) {
        const QJsonObject o = v.toObject();
        CompositorWindow w;
        w.handle = o.value(QLatin1String("handle")).toString();
        w.pid = o.value(QLatin1String("pid")).toInteger(0);
        const qint64 x11 = o.value(QLatin1String("x11")).toInteger(0);
        // X11 ids have 32 bits, and 0 means no X11 window. 4294967297 becomes 0 here, where a bare
        // cast would turn it into window 1.
        w.x11Window = x11 > 0 && x11 <= 0xFFFFFFFF ? quint32(x11) : 0;
        w.focused = o.value(QLatin1String("active")).toBool();
        // activate finds a window by its handle alone, so an entry without one is left out.
        if (!w.handle.isEmpty())
            windows.append(w);
    }
    return windows;
}

void KWinWindows::answer(const QString &token, const QString &text)
{
    // Only KWin itself answers: the caller must be the connection that owns KWin's name.
    if (!calledFromDBus() || !m_pending.contains(token))
        return;
    // message().service() is the sender's unique bus name, so it is compared with the unique name
    // that owns org.kde.KWin. A rejected answer leaves the request pending until its timeout.
    const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(kKWin);
    if (!owner.isValid() || owner.value() != message().service())
        return;
    finish(token, text);
}

void KWinWindows::finish(const QString &token, std::optional<QString> text)
{
    // The timer is not cancelled by an answer, so it still fires later; it then finds the token
    // gone and stops here.
    if (!m_pending.contains(token))
        return;
    // Taken out before the callback runs, so the callback may start another script, as a retry
    // does, without meeting this entry again.
    const Pending p = m_pending.take(token);
    QFile::remove(p.file);
    // The script is done (or will never be): KWin lets it go.
    QDBusMessage unload = QDBusMessage::createMethodCall(kKWin, QStringLiteral("/Scripting"),
                                                         QStringLiteral("org.kde.kwin.Scripting"),
                                                         QStringLiteral("unloadScript"));
    unload << p.plugin;
    m_bus.asyncCall(unload);
    p.done(std::move(text));
}

void KWinWindows::runScript(const QString &body, std::function<void(std::optional<QString>)> done)
{
    // Early failures are reported from the event loop, so done never runs before runScript has
    // returned.
    const auto fail = [done] { QTimer::singleShot(0, [done] { done(std::nullopt); }); };
    if (!m_registered || !busNameIsOwnUser(m_bus, kKWin))
        return fail();
    const QString token = QString::number(QRandomGenerator::system()->generate64(), 16);
    // The counter keeps names apart within a process: the second script of process 4242 is
    // varnel-4242-2. The same name serves the file and the later unload. NewOnly makes the open
    // fail if such a file already exists.
    const QString plugin = QStringLiteral("varnel-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_count);
    const QString file = QStringLiteral("%1/%2.js").arg(scriptFolder(), plugin);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The four-argument arg fills all markers in one pass, so a "%1" inside body stays as it is;
    // chained calls would replace it.
    f.write(QStringLiteral("(function () {\n"
                           "function reply(text) { callDBus(%1, %2, \"org.varnel.KWinReply\", \"answer\", %3, String(text)); }\n"
                           "%4\n})();\n")
                .arg(jsString(m_bus.baseService()), jsString(kPath), jsString(token), body)
                .toUtf8());
    // Closing writes out the buffered text before KWin is asked to read the file.
    f.close();
    m_pending.insert(token, Pending{plugin, file, std::move(done)});
    // One timer covers loading, running and answering together.
    QTimer::singleShot(m_timeoutMs, this, [this, token] { finish(token, std::nullopt); });

    QDBusMessage load = QDBusMessage::createMethodCall(kKWin, QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"),
                                                       QStringLiteral("loadScript"));
    load << file << plugin;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(load, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, token](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<int> id = *w;
        // A failed load ends the request now instead of leaving it to the timeout.
        if (id.isError() || id.value() < 0)
            return finish(token, std::nullopt);
        // Runs the scripts loaded and not yet running; the script's own object path differs
        // between KWin's versions, this call does not.
        m_bus.asyncCall(QDBusMessage::createMethodCall(kKWin, QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("start")));
    });
}

void KWinWindows::list(std::function<void(std::optional<CompositorWindowList>)> done)
{
    // windowId is the X11 window of an XWayland client and undefined for a Wayland one.
    runScript(QStringLiteral("var active = workspace.activeClient, all = workspace.clientList(), out = [];\n"
                             "for (var i = 0; i < all.length; ++i) {\n"
                             "  var c = all[i];\n"
                             "  out.push({handle: String(c.internalId), pid: c.pid,\n"
                             "            x11: typeof c.windowId == 'number' ? c.windowId : 0, active: c === active});\n"
                             "}\n"
                             "reply(JSON.stringify(out));"),
              [done](std::optional<QString> text) {
                  // No value means KWin gave no answer; an empty list means it answered without a
                  // usable window.
                  if (!text)
                      return done(std::nullopt);
                  done(windowsOfListing(*text));
              });
}

void KWinWindows::activate(const CompositorWindow &window, std::function<void(const QString &)> done)
{
    // The handle is compared as String(internalId), the same form list put into it.
    runScript(QStringLiteral("var all = workspace.clientList(), hit = null;\n"
                             "for (var i = 0; i < all.length; ++i) if (String(all[i].internalId) == %1) hit = all[i];\n"
                             "if (hit) { workspace.activeClient = hit; }\n"
                             "reply(hit ? 'ok' : 'gone');")
                  .arg(jsString(window.handle)),
              [done](std::optional<QString> text) {
                  if (!text)
                      return done(QStringLiteral("KWin non risponde"));
                  // An empty string reports success, so "ok" maps to one and "gone" to the note
                  // for the user.
                  done(*text == QLatin1String("ok") ? QString() : QStringLiteral("La finestra della chat non esiste più"));
              });
}
