// The WebSocket a connection of the page becomes (/live): the handshake, its frames in order, and
// one message at a time to the socket route's worker.
#include "http/ConnectionLoop.h"

#include "http/WebSocket.h"

namespace varnel::service {

void HttpServer::Loop::upgrade(uint64_t id, Conn &c, double now)
{
    const auto header = [&c](const char *name) {
        const auto it = c.head.headers.find(name);
        return it == c.head.headers.end() ? std::string() : it->second;
    };
    if (!socketRoute.handle || c.head.path != socketRoute.path || c.head.method != "GET") {
        respond(id, c, errorResponse(404, "no socket here"), true, now);
        return;
    }
    // The Host header has passed its rule, so this is our own origin as the page knows it.
    if (header("origin") != "http://" + header("host")) {
        respond(id, c, errorResponse(403, "cross-origin sockets are not allowed"), true, now);
        return;
    }
    const std::string key = header("sec-websocket-key");
    if (header("sec-websocket-version") != "13" || key.empty() || c.head.framing != BodyFraming::None) {
        respond(id, c, errorResponse(400, "not a WebSocket handshake this server takes"), true, now);
        return;
    }
    c.out += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " + webSocketAccept(key) + "\r\nX-Varnel-Notices: 1\r\n\r\n";
    c.socket = true;
    c.phase = Phase::Socket;
    c.since = now;
    c.deadline = now + kWriteTimeout; // the idle time counts once the answer is out
    if (flush(id, c, now))
        readFrames(id, c, now);
}

void HttpServer::Loop::readFrames(uint64_t id, Conn &c, double now)
{
    for (;;) {
        if (sending(c)) {
            // One answer (or pong) at a time: the next frame waits until this one is out.
            update(id, c);
            return;
        }
        WsFrame f;
        const WsDecode d = decodeClientFrame(c.in, kMaxSocketMessage, f);
        if (d == WsDecode::Incomplete) {
            if (c.peerDone)
                finishAfterOutput(id, c);
            else
                update(id, c);
            return;
        }
        if (d == WsDecode::Bad) {
            closeSocket(id, c, 1002, now);
            return;
        }
        c.in.erase(0, f.size);
        c.since = now;
        c.deadline = now + kSocketIdleTimeout;
        if (f.opcode == WsOpcode::Text && f.fin) {
            dispatchMessage(id, c, std::move(f.payload), now);
            return;
        }
        if (f.opcode == WsOpcode::Ping) {
            c.out += serverFrame(WsOpcode::Pong, f.payload);
            c.deadline = now + kWriteTimeout;
            if (!flush(id, c, now))
                return;
            continue;
        }
        if (f.opcode == WsOpcode::Pong)
            continue;
        // A close, or what this server does not take (binary, fragments): the socket ends.
        closeSocket(id, c, f.opcode == WsOpcode::Close ? 1000 : 1003, now);
        return;
    }
}

void HttpServer::Loop::closeSocket(uint64_t id, Conn &c, uint16_t code, double now)
{
    const char payload[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    c.out += serverFrame(WsOpcode::Close, std::string_view(payload, 2));
    c.closeAfter = true;
    c.phase = Phase::Linger;
    c.deadline = now + kWriteTimeout;
    if (flush(id, c, now))
        update(id, c);
}

void HttpServer::Loop::dispatchMessage(uint64_t id, Conn &c, std::string message, double now)
{
    c.phase = Phase::Busy;
    c.deadline = 0;
    // The answer is made after every change told so far: it owes no notice for them.
    c.owedSince = 0;
    c.owedUrgent = false;
    update(id, c);
    const bool queued = reads.post([this, id, m = std::move(message)] {
        HttpResponse answer;
        try {
            answer.body = socketRoute.handle(m);
        } catch (...) {
            answer.status = 500;
        }
        {
            std::lock_guard<std::mutex> lock(doneMu);
            done.emplace_back(id, std::move(answer));
        }
        wake();
    });
    if (!queued)
        closeSocket(id, c, 1013, now); // try again later
}

void HttpServer::Loop::noteChange(bool urgent)
{
    changes.fetch_or(urgent ? 3u : 1u);
    wake();
}

void HttpServer::Loop::deliverNotices(double now)
{
    const unsigned told = changes.exchange(0);
    if (told != 0) {
        for (auto &[id, c] : conns) {
            if (!c.socket)
                continue;
            if (c.owedSince == 0)
                c.owedSince = now;
            c.owedUrgent = c.owedUrgent || (told & 2u) != 0;
            anyOwed = true;
        }
    }
    nextNotice = 0;
    if (!anyOwed)
        return;
    anyOwed = false;
    std::vector<uint64_t> due;
    for (auto &[id, c] : conns) {
        if (c.owedSince == 0)
            continue;
        if (c.phase == Phase::Linger) {
            c.owedSince = 0; // closing: nobody reads any more
            continue;
        }
        anyOwed = true;
        // With an answer on its way (a poll, or the notice before) it waits for that one: the
        // loop is woken when the answer goes out.
        if (c.phase != Phase::Socket || sending(c))
            continue;
        const double at = std::max(c.owedSince + kNoticeDelay,
                                   c.lastNotice + (c.owedUrgent ? kUrgentSpacing : c.noticeSpacing));
        if (now >= at) {
            due.push_back(id);
        } else if (nextNotice == 0 || at < nextNotice) {
            nextNotice = at;
        }
    }
    for (uint64_t id : due) {
        Conn &c = conns.at(id);
        // Notices that keep following each other closely come ever less often; a pause resets it.
        c.noticeSpacing = now - c.lastNotice < 2 * c.noticeSpacing
                              ? std::min(2 * c.noticeSpacing, kMaxNoticeSpacing)
                              : kNoticeSpacing;
        c.lastNotice = now;
        c.owedSince = 0;
        c.owedUrgent = false;
        c.out += serverFrame(WsOpcode::Text, kChangeNotice);
        c.deadline = now + kWriteTimeout;
        if (flush(id, c, now))
            update(id, c);
    }
}

} // namespace varnel::service
