#pragma once
// Whether what answers on the local service's address is this user's own. A loopback port carries
// no notion of user and any account may listen on it while the service is not running, so every
// program of Varnel asks the kernel before it sends the service a byte or believes its answer.
#include <QByteArray>
#include <QtGlobal>

class QHostAddress;
class QUrl;

namespace ServiceOwnership {

// The other end of a connected TCP socket belongs to this user.
bool connectionIsOwn(qintptr socketDescriptor);

// An identity of the sockets listening on host:port (a loopback address) when there is at least
// one and every one of them belongs to this user; empty otherwise. The identity changes whenever
// one of them is closed or another appears, so two equal answers around a load mean that what was
// loaded came from this user's listener.
QByteArray ownListeners(const QHostAddress &host, quint16 port);

// The same for what would answer an http address: a loopback address, or "localhost", which a
// browser tries on ::1 and 127.0.0.1 alike, so both must be this user's (or ::1 held by no one).
QByteArray ownListeners(const QUrl &url);

} // namespace ServiceOwnership
