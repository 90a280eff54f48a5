#include "platform/ServiceOwnership.h"

#include <QHostAddress>

#ifdef Q_OS_LINUX
#include "PeerCredentials.h"

#include <unistd.h>
#endif

namespace ServiceOwnership {

#ifdef Q_OS_LINUX

bool connectionIsOwn(qintptr socketDescriptor)
{
    return socketDescriptor >= 0 && varnel::service::peerIsOwnUser(static_cast<int>(socketDescriptor));
}

QByteArray ownListeners(const QHostAddress &host, quint16 port)
{
    if (!host.isLoopback())
        return {};
    const bool v6 = host.protocol() == QAbstractSocket::IPv6Protocol && !host.toIPv4Address();
    const auto listeners = varnel::service::listenersFor(v6, port);
    if (!listeners || listeners->empty())
        return {};
    QByteArray identity;
    for (const auto &l : *listeners) {
        if (l.uid != ::getuid())
            return {};
        identity += QByteArray::number(static_cast<qulonglong>(l.id)) + ' ';
    }
    return identity;
}

#else

// A port must say how its system names the owner of a socket; until then nothing is believed.
bool connectionIsOwn(qintptr)
{
    return false;
}

QByteArray ownListeners(const QHostAddress &, quint16)
{
    return {};
}

#endif

} // namespace ServiceOwnership
