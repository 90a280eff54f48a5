#pragma once
// Whether whoever Varnel talks to on this machine is this user's own: a compositor's socket, the
// owner of a name on the session bus. Another account's server is never believed, whatever it
// answers.
#include <QString>
#include <QtGlobal>

class QDBusConnection;

// The process at the other end of the connected Unix socket `fd` runs as this process's user.
bool unixPeerIsOwnUser(qintptr fd);

// The connection owning `name` on `bus` runs as this process's user; false when nobody owns it
// or the bus does not say.
bool busNameIsOwnUser(const QDBusConnection &bus, const QString &name);
