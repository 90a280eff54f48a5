#include "platform/ServiceOwnership.h"

#include <QHostAddress>
#include <QUrl>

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

namespace {

// The identity of the listeners of one loopback address; empty when one is not this user's, and
// `none` when nothing listens there at all.
QByteArray identityOf(bool v6, quint16 port, bool &none)
{
    const auto listeners = varnel::service::listenersFor(v6, port);
    none = listeners && listeners->empty();
    if (!listeners)
        return {};
    QByteArray identity;
    for (const auto &l : *listeners) {
        if (l.uid != ::getuid())
            return {};
        identity += QByteArray::number(static_cast<qulonglong>(l.id)) + ' ';
    }
    return identity;
}

} // namespace

QByteArray ownListeners(const QHostAddress &host, quint16 port)
{
    if (!host.isLoopback())
        return {};
    bool none = false;
    return identityOf(host.protocol() == QAbstractSocket::IPv6Protocol && !host.toIPv4Address(), port, none);
}

QByteArray ownListeners(const QUrl &url)
{
    const quint16 port = static_cast<quint16>(url.port(80));
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        return ownListeners(QHostAddress(url.host()), port);
    bool noneV4 = false, noneV6 = false;
    const QByteArray v4 = identityOf(false, port, noneV4);
    const QByteArray v6 = identityOf(true, port, noneV6);
    if (v4.isEmpty() || (v6.isEmpty() && !noneV6))
        return {};
    return v4 + "| " + v6;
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

QByteArray ownListeners(const QUrl &)
{
    return {};
}

#endif

} // namespace ServiceOwnership
