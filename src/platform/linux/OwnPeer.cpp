/*
 * Compares the user id that the kernel or the bus daemon reports for a peer with this process's
 * real one; a failed query counts as a stranger.
 */
#include "platform/linux/OwnPeer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <sys/socket.h>
#include <unistd.h>

bool unixPeerIsOwnUser(qintptr fd)
{
    struct ucred peer {};
    socklen_t size = sizeof peer;
    // A shorter answer could leave uid at its initial zero, which is root's.
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == ::getuid();
}

bool busNameIsOwnUser(const QDBusConnection &bus, const QString &name)
{
    QDBusConnectionInterface *daemon = bus.interface();
    if (!daemon)
        return false;
    const QDBusReply<uint> uid = daemon->serviceUid(name);
    return uid.isValid() && uid.value() == ::getuid();
}
