#pragma once
// The application's HTTP client for the local service: one request per connection ("Connection:
// close"), sent only after the kernel has said that the listener at the other end belongs to this
// user, so nothing (a state poll, an answer to a permission request, the answer key) ever reaches
// another account's listener, and nothing such a listener says is believed. Loopback connections
// cost next to nothing; a fresh one per request also means no kept-alive socket outlives the
// service that accepted it.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QObject;

struct ServiceAnswer {
    int status = 0; // 0: no answer (nothing listens, not this user's, a time-out, a broken answer)
    QByteArray body;
    QByteArray etag;
    QString error; // why there was no answer
    bool answered() const { return status > 0; }
};

namespace ServiceHttp {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Request {
    QByteArray method = "GET";
    QString path;             // "/api/state"
    QByteArray body;          // sent as application/json with POST
    Headers headers;          // besides Host, X-Tavrin and Connection
    int timeoutMs = 4000;     // the whole exchange, connection included
    qint64 maxBytes = 16 << 20; // a longer answer is no answer
};

// Sends `request` to the service's base address; `done` runs once on this thread, unless `context`
// is destroyed first (then the exchange is dropped with it).
void send(QObject *context, Request request, std::function<void(const ServiceAnswer &)> done);

} // namespace ServiceHttp
