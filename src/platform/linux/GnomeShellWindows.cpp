/*
 * Lists and raises windows by calling Varnel's extension over D-Bus, with the connection and
 * timeout given at construction. Calls go to the Shell's bus name once busNameIsOwnUser() has
 * accepted it. list() and activate() are asynchronous and answer through `done`, while
 * extensionRunning() blocks. The handle that list() reads from the JSON is what activate() sends
 * back.
 */
#include "platform/linux/GnomeShellWindows.h"

#include "platform/linux/OwnPeer.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

// Also names the extension's folder, shipped and installed, and its entry in the enabled list, so
// a change here affects all of them.
QString GnomeShellWindows::extensionUuid()
{
    return QStringLiteral("varnel-windows@varnel.app");
}

// The extension runs inside the Shell and is reached under the Shell's bus name, at an object path
// of its own.
QString GnomeShellWindows::shellService()
{
    return QStringLiteral("org.gnome.Shell");
}

QString GnomeShellWindows::objectPath()
{
    return QStringLiteral("/app/varnel/ShellWindows");
}

QString GnomeShellWindows::interfaceName()
{
    return QStringLiteral("app.varnel.ShellWindows");
}

GnomeShellWindows::GnomeShellWindows(QDBusConnection bus, int timeoutMs) : m_bus(std::move(bus)), m_timeoutMs(timeoutMs)
{
}

CompositorWindowList GnomeShellWindows::windowsOfListing(const QString &json)
{
    CompositorWindowList windows;
    // Text that is not a JSON array gives an empty list, not a missing one. Elements that are not
    // objects end up without a handle and are dropped below.
    for (const QJsonValue &v : QJsonDocument::fromJson(json.toUtf8()).array()) {
        const QJsonObject o = v.toObject();
        CompositorWindow w;
        w.handle = o.value(QLatin1String("id")).toString();
        w.pid = o.value(QLatin1String("pid")).toInteger(0);
        const qint64 x11 = o.value(QLatin1String("x11")).toInteger(0);
        // Checked before narrowing: 4294967297 would otherwise wrap to 1 and could match another
        // window. Zero means no X11 window.
        w.x11Window = x11 > 0 && x11 <= 0xFFFFFFFF ? quint32(x11) : 0;
        w.focused = o.value(QLatin1String("focus")).toBool();
        if (!w.handle.isEmpty())
            windows.append(w);
    }
    return windows;
}

bool GnomeShellWindows::extensionRunning() const
{
    if (!busNameIsOwnUser(m_bus, shellService()))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(shellService(), objectPath(),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interfaceName() << QStringLiteral("Version");
    // The version itself is ignored; a normal reply shows that the extension's object is there. An
    // error or a timeout counts as not running.
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, m_timeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void GnomeShellWindows::list(std::function<void(std::optional<CompositorWindowList>)> done)
{
    if (!busNameIsOwnUser(m_bus, shellService())) {
        // Deferred to the event loop because `done` must not run before list() has returned.
        QTimer::singleShot(0, [done] { done(std::nullopt); });
        return;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(shellService(), objectPath(), interfaceName(), QStringLiteral("List"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), this);
    // With `this` as context, a reply that comes after this object is gone does not call `done`.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QString> reply = *w;
        // Covers a timeout, an absent extension object and a reply of the wrong type.
        if (reply.isError())
            return done(std::nullopt);
        done(windowsOfListing(reply.value()));
    });
}

void GnomeShellWindows::activate(const CompositorWindow &window, std::function<void(const QString &)> done)
{
    if (!busNameIsOwnUser(m_bus, shellService())) {
        QTimer::singleShot(0, [done] { done(QStringLiteral("GNOME Shell non risponde")); });
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(shellService(), objectPath(), interfaceName(), QStringLiteral("Activate"));
    call << window.handle;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<bool> reply = *w;
        // An error means the extension did not answer, whereas a reply of false means it answered
        // but did not raise the window; the two get different notes.
        if (reply.isError())
            return done(QStringLiteral("Serve l'estensione di Varnel per GNOME Shell (Impostazioni)"));
        done(reply.value() ? QString() : QStringLiteral("La finestra della chat non esiste più"));
    });
}
