/*
 * Serves loopback HTTP from one epoll thread: it accepts connections, gathers and parses their
 * input, and hands complete requests to worker pools, whose answers come back through `done` and
 * the wake descriptor to be sent. A connection's phase decides what is read, what follows once its
 * output has drained, and what a passed deadline means. Once listen() has started the thread, the
 * connection table belongs to it, so workers carry ids and not references. Sending may drop the
 * connection and kill the reference to it; flush() reports that with false. shutdown() joins the
 * thread before it touches the table.
 */
#include "http/ConnectionLoop.h"

#include "Clock.h"
#include "http/WebSocket.h"
#include "PeerCredentials.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace varnel::service {

// A failed step returns false with `error` set and leaves the descriptors opened so far in their
// members, where shutdown() closes them. The thread starts last, so the setup before it needs no
// lock.
bool HttpServer::Loop::listen(int p, std::string &error)
{
    port = p;
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    // Lets a restarted service bind again while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(p));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(listenFd, 1024) != 0) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(p) + ": " + std::strerror(errno);
        return false;
    }
    // Every idle client holds a descriptor: take what the system allows.
    rlimit lim {};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        // With a soft limit of 1024 and a hard one of 4096, the soft limit becomes 4096 and
        // maxConnections 4032. The limit is read again after the attempt because raising it can
        // fail.
        const rlim_t want = std::min<rlim_t>(lim.rlim_max, 65536);
        if (lim.rlim_cur < want) {
            lim.rlim_cur = want;
            setrlimit(RLIMIT_NOFILE, &lim);
            getrlimit(RLIMIT_NOFILE, &lim);
        }
        // The 64 held back leave room for descriptors that are not connections. At 128 or below
        // the default of maxConnections stays.
        if (lim.rlim_cur > 128)
            maxConnections = std::min<size_t>(static_cast<size_t>(lim.rlim_cur) - 64, 16384);
    }
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd < 0 || wakeFd < 0) {
        error = std::string("cannot wait for connections: ") + std::strerror(errno);
        return false;
    }
    watch(listenFd, kListenV4Id, EPOLLIN, EPOLL_CTL_ADD);
    watch(wakeFd, kWakeId, EPOLLIN, EPOLL_CTL_ADD);
    holdLoopbackV6(monotonicSeconds());
    reads.start(kReadWorkers);
    writes.start(kWriteWorkers);
    thread = std::thread([this] { run(); });
    return true;
}

// Runs first from listen(), before the thread exists, and afterwards from the loop while the state
// is Taken.
void HttpServer::Loop::holdLoopbackV6(double now)
{
    // nextV6Try is 0 until the first call sets it. The two quiet returns below need a first call
    // and leave the state Absent, which the loop does not retry.
    const bool first = nextV6Try == 0;
    nextV6Try = now + kLoopbackV6RetryEvery;
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (first && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT))
            return; // no IPv6 here: "localhost" can only be 127.0.0.1
        noteV6Taken(first, errno);
        return;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 addr {};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(static_cast<uint16_t>(port));
    addr.sin6_addr = in6addr_loopback;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
        // Saved first, since close() may overwrite errno.
        const int err = errno;
        ::close(fd);
        // No ::1 on this machine: nobody else can have it either.
        if (first && err == EADDRNOTAVAIL)
            return;
        noteV6Taken(first, err);
        return;
    }
    listenFd6 = fd;
    watch(listenFd6, kListenV6Id, EPOLLIN, EPOLL_CTL_ADD);
    if (v6 == LoopbackV6::Taken)
        std::fprintf(stderr, "varnel-service: now also listening on [::1]:%d; localhost is answered again\n", port);
    v6 = LoopbackV6::Held;
}

// Taken makes run() keep retrying and refuse() stop accepting the name localhost. Failed retries
// print nothing, so a lasting conflict gives one message and not one every five seconds.
void HttpServer::Loop::noteV6Taken(bool first, int err)
{
    v6 = LoopbackV6::Taken;
    if (first)
        std::fprintf(stderr,
                     "varnel-service: cannot listen on [::1]:%d (%s): another program may hold it, so "
                     "requests for localhost:%d are refused; http://127.0.0.1:%d/ works\n",
                     port, std::strerror(err), port, port);
}

// Order matters: the flag is set before the wake so the loop sees it on waking, and the join comes
// before the table is cleared because the loop uses it without a lock.
void HttpServer::Loop::shutdown()
{
    stopping = true;
    wake();
    if (thread.joinable())
        thread.join();
    // Workers may still finish a request and call wake(), so the pools stop while wakeFd is open;
    // closed earlier, its number could already belong to another descriptor.
    reads.stop();
    writes.stop();
    for (auto &[id, c] : conns)
        ::close(c.fd);
    conns.clear();
    for (int *fd : {&listenFd, &listenFd6, &epollFd, &wakeFd}) {
        // The -1 afterwards keeps a repeated call from closing a number that has since been
        // reused, and turns wake() into a no-op.
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

// Adds one to the eventfd counter, so several wakes before the loop looks merge into one event. A
// failed write on a full counter loses nothing: the descriptor is readable already.
void HttpServer::Loop::wake()
{
    const uint64_t one = 1;
    if (wakeFd >= 0)
        (void)!::write(wakeFd, &one, sizeof one);
}

// Events carry an id and not the descriptor, because the kernel reuses descriptor numbers at once
// while connection ids only count up. A stale event then finds no connection, not the wrong one.
void HttpServer::Loop::watch(int fd, uint64_t id, uint32_t events, int op)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.u64 = id;
    epoll_ctl(epollFd, op, fd, &ev);
}

void HttpServer::Loop::run()
{
    std::vector<epoll_event> events(256);
    double nextSweep = 0;
    while (!stopping) {
        // The longest wait; it keeps sweep() and the [::1] retry running when no connection has
        // anything to report.
        int waitMs = 250;
        if (nextNotice > 0) {
            // Rounded up: waking a little late costs a millisecond, waking early a turn for nothing.
            const double ms = std::ceil((nextNotice - monotonicSeconds()) * 1000);
            // A notice due in 3.2 ms gives a wait of 4; one already overdue gives a negative
            // number, clamped to 0 so the loop polls without sleeping.
            waitMs = static_cast<int>(std::clamp(ms, 0.0, 250.0));
        }
        const int n = epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), waitMs);
        const double now = monotonicSeconds();
        // When epoll_wait() is interrupted, n is -1 and this loop is skipped, but the timed work
        // below still runs.
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[static_cast<size_t>(i)].data.u64;
            if (id == kListenV4Id)
                acceptAll(listenFd, now);
            else if (id == kListenV6Id)
                acceptAll(listenFd6, now);
            else if (id == kWakeId)
                collectAnswers(now);
            else
                serve(id, events[static_cast<size_t>(i)].events, now);
        }
        deliverNotices(now);
        if (now >= nextSweep) {
            nextSweep = now + 0.25;
            sweep(now);
        }
        if (v6 == LoopbackV6::Taken && now >= nextV6Try)
            holdLoopbackV6(now);
    }
}

// Clients beyond the round's limit stay in the kernel's queue; epoll is level-triggered here, so
// the listener is reported again at the next wait.
void HttpServer::Loop::acceptAll(int listener, double now)
{
    // A bounded number per round: clients that reconnect as fast as they are refused must
    // not keep the loop from the requests already accepted.
    for (int round = 0; round < kAcceptsPerRound; ++round) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: make room by letting the longest waiting idle one go.
                if (!evictIdle())
                    return;
                continue;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        // If all the others are Busy, nothing is evicted and the new connection is still taken.
        if (conns.size() >= maxConnections)
            evictIdle();
        const int one = 1;
        // Headers and body leave together, but a kept-alive client's next answer must not wait
        // for the delayed ACK of the previous one.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const uint64_t id = nextId++;
        // A reference into an unordered_map survives later insertions, but not the erasure of its
        // own entry.
        Conn &c = conns[id];
        c.fd = fd;
        c.since = now;
        c.deadline = now + kRequestTimeout;
        // Registered with an empty mask to match the initial `events` of 0; update() then sets the
        // real one. Errors and hang-ups are reported even with an empty mask.
        watch(fd, id, 0, EPOLL_CTL_ADD);
        const std::optional<uid_t> owner = peerUid(fd);
        if (!owner || *owner != self) {
            // Another account (or one that cannot be told): answered before a byte is read.
            respond(id, c, errorResponse(403, "this service answers only its own user's programs"), true, now);
            // respond() may already have dropped the connection, so `c` is not used again.
            continue;
        }
        update(id, c);
    }
}

// Picks the smallest `since` by a full scan. Busy connections are spared because a worker has
// their request; one halfway through a request or an unread answer can be chosen.
bool HttpServer::Loop::evictIdle()
{
    auto victim = conns.end();
    for (auto it = conns.begin(); it != conns.end(); ++it) {
        if (it->second.phase == Phase::Busy)
            continue;
        if (victim == conns.end() || it->second.since < victim->second.since)
            victim = it;
    }
    if (victim == conns.end())
        return false;
    drop(victim->first);
    return true;
}

void HttpServer::Loop::abort(uint64_t id)
{
    const auto it = conns.find(id);
    if (it == conns.end())
        return;
    // Lingering for zero seconds makes close() discard unsent data and send a reset.
    const linger now {1, 0};
    setsockopt(it->second.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    drop(id);
}

// Erases the entry, so references to this connection are dead afterwards and callers return at
// once. An unknown id is ignored.
void HttpServer::Loop::drop(uint64_t id)
{
    const auto it = conns.find(id);
    if (it == conns.end())
        return;
    ::close(it->second.fd); // also leaves the epoll set
    conns.erase(it);
}

bool HttpServer::Loop::takesInput(const Conn &c)
{
    // End of input stays readable for good, so watching on after it would wake the loop without
    // pause.
    if (c.peerDone)
        return false;
    switch (c.phase) {
    case Phase::Head:
    case Phase::Socket: return !sending(c);
    // A body is read even while "100 Continue" is still on its way out. While Busy, further bytes
    // wait in the kernel, which slows the sender down.
    case Phase::Body:
    case Phase::Linger: return true;
    case Phase::Busy: return false;
    }
    return false;
}

// Calls epoll_ctl() only when the mask changes. EPOLLRDHUP goes along with input because, left on
// while nothing is read, it would fire at every wait.
void HttpServer::Loop::update(uint64_t id, Conn &c)
{
    uint32_t ev = 0;
    if (takesInput(c))
        ev |= EPOLLIN | EPOLLRDHUP;
    if (sending(c))
        ev |= EPOLLOUT;
    if (ev != c.events) {
        c.events = ev;
        watch(c.fd, id, ev, EPOLL_CTL_MOD);
    }
}

void HttpServer::Loop::serve(uint64_t id, uint32_t ev, double now)
{
    // An earlier event of the same batch may have evicted this connection.
    auto it = conns.find(id);
    if (it == conns.end())
        return;
    Conn &c = it->second;
    // An error, or both directions gone: nobody is left to answer.
    if (ev & (EPOLLERR | EPOLLHUP)) {
        drop(id);
        return;
    }
    if (ev & EPOLLOUT) {
        if (!flush(id, c, now))
            return;
    }
    if ((ev & (EPOLLIN | EPOLLRDHUP)) && takesInput(c)) {
        char buf[16384];
        bool eof = false;
        for (;;) {
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                if (c.phase == Phase::Linger) {
                    // Bytes after a closing answer are counted and thrown away; beyond
                    // kLingerBytes the connection ends even if its time is not up.
                    c.discarded += static_cast<size_t>(n);
                    if (c.discarded > kLingerBytes) {
                        drop(id);
                        return;
                    }
                    continue;
                }
                c.in.append(buf, static_cast<size_t>(n));
                // Never hold more than one request's worth; the rest waits in the kernel.
                if (c.in.size() > kMaxHeadBytes + kMaxChunkedBytes)
                    break;
                continue;
            }
            // Other receive errors count as end of input too, so complete requests already
            // buffered still go forward.
            if (n == 0)
                eof = true;
            else if (errno == EINTR)
                continue;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                eof = true;
            break;
        }
        if (c.phase == Phase::Linger) {
            if (eof)
                drop(id);
            return;
        }
        // A client may send its requests and then close its side: each is still answered.
        c.peerDone = c.peerDone || eof;
    }
    proceed(id, c, now);
}

// Busy and Linger have no input to parse, so only the watched events are refreshed.
void HttpServer::Loop::proceed(uint64_t id, Conn &c, double now)
{
    if (c.phase == Phase::Head || c.phase == Phase::Body || c.phase == Phase::Socket)
        advance(id, c, now);
    else
        update(id, c);
}

// One call can go from head through body to dispatch when all the bytes are there. Too few bytes
// leave the phase as it is, and the next input starts here again; arriving bytes do not extend the
// deadline that head and body share.
void HttpServer::Loop::advance(uint64_t id, Conn &c, double now)
{
    if (c.phase == Phase::Socket) {
        readFrames(id, c, now);
        return;
    }
    if (c.phase == Phase::Head) {
        if (sending(c)) {
            // One answer at a time: the next request waits until this one is out.
            update(id, c);
            return;
        }
        const HeadResult h = parseRequestHead(c.in);
        if (h.status == ParseStatus::Incomplete) {
            if (c.peerDone && c.in.empty())
                finishAfterOutput(id, c); // nothing more to answer
            else if (c.peerDone)
                respond(id, c, errorResponse(400, "the request ended early"), true, now);
            else if (c.in.size() > kMaxHeadBytes)
                respond(id, c, errorResponse(431, "request headers too large (at most 16384 bytes)"), true, now);
            else
                update(id, c);
            return;
        }
        // The size is tested here too, because an oversized head can arrive complete in one read
        // and so miss the check above.
        if (h.status == ParseStatus::Bad || h.head.size > kMaxHeadBytes) {
            const int status = h.status == ParseStatus::Bad ? h.errorStatus : 431;
            respond(id, c, errorResponse(status, h.status == ParseStatus::Bad ? h.error : "request headers too large (at most 16384 bytes)"), true, now);
            return;
        }
        c.head = h.head;
        c.in.erase(0, h.head.size);
        // Comes before the upgrade test, so a WebSocket handshake passes the same rules.
        if (std::optional<HttpResponse> refusal = refuse(c.head)) {
            respond(id, c, *refusal, true, now);
            return;
        }
        const auto upgradeTo = c.head.headers.find("upgrade");
        if (upgradeTo != c.head.headers.end() && lower(upgradeTo->second) == "websocket") {
            upgrade(id, c, now);
            return;
        }
        c.phase = Phase::Body;
        // Only queued here: the waiting branches below flush it, and if the body is already
        // buffered it goes out once dispatch() has had EPOLLOUT watched.
        if (c.head.expectsContinue && c.head.framing != BodyFraming::None)
            c.out += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    if (c.phase != Phase::Body)
        return;
    HttpRequest req;
    if (c.head.framing == BodyFraming::Length) {
        if (c.in.size() < c.head.contentLength) {
            if (c.peerDone)
                respond(id, c, errorResponse(400, "the request ended early"), true, now);
            else if (flush(id, c, now))
                update(id, c);
            return;
        }
        // With a length of 10 and 14 bytes buffered, 10 become the body and 4 stay as the start of
        // the next request.
        req.body = c.in.substr(0, c.head.contentLength);
        c.in.erase(0, c.head.contentLength);
    } else if (c.head.framing == BodyFraming::Chunked) {
        ChunkedResult body = decodeChunked(c.in, kMaxBodyBytes);
        if (body.status == ParseStatus::Bad) {
            respond(id, c, body.tooLarge ? errorResponse(413, "request body too large (at most 65536 bytes)")
                                         : errorResponse(400, body.error), true, now);
            return;
        }
        if (body.status == ParseStatus::Incomplete) {
            if (c.peerDone)
                respond(id, c, errorResponse(400, "the request ended early"), true, now);
            else if (c.in.size() > kMaxChunkedBytes)
                respond(id, c, errorResponse(413, "request body too large (at most 65536 bytes)"), true, now);
            else if (flush(id, c, now))
                update(id, c);
            return;
        }
        req.body = std::move(body.body);
        c.in.erase(0, body.consumed);
    }
    req.method = c.head.method;
    req.path = c.head.path;
    req.headers = c.head.headers;
    dispatch(id, c, std::move(req), now);
}

std::optional<HttpResponse> HttpServer::Loop::refuse(const RequestHead &h) const
{
    // A missing header reads as an empty string, and so fails the checks that need a value. Names
    // are looked up in lower case.
    const auto header = [&h](const char *name) {
        const auto it = h.headers.find(name);
        return it == h.headers.end() ? std::string() : it->second;
    };
    if (!hostAllowed(header("host"), port, v6 != LoopbackV6::Taken))
        return errorResponse(403, "host not allowed");
    if (h.method == "OPTIONS")
        return errorResponse(403, "cross-origin requests are not allowed"); // never granted
    // A web page of another origin can set a custom header only after a successful preflight, and
    // the OPTIONS rule above refuses that. The prefix test matches "/api/x" but not "/api".
    if (h.path.rfind("/api/", 0) == 0 && header("x-tavrin") != "1")
        return errorResponse(403, "missing X-Tavrin header");
    // Turns away a declared length before any of the body is awaited. A chunked body has no length
    // yet and is measured while it is decoded.
    if (h.framing == BodyFraming::Length && h.contentLength > kMaxBodyBytes)
        return errorResponse(413, "request body too large (at most 65536 bytes)");
    return std::nullopt;
}

void HttpServer::Loop::dispatch(uint64_t id, Conn &c, HttpRequest req, double now)
{
    // Busy with no deadline: the sweep leaves the connection alone for as long as the handler
    // takes.
    c.phase = Phase::Busy;
    c.deadline = 0;
    update(id, c);
    WorkerPool &pool = req.method == "GET" ? reads : writes;
    // The task keeps the id, since the connection may be gone when it ends. The handler runs on
    // pool threads, possibly several at once, and an exception from it becomes a 500.
    const bool queued = pool.post([this, id, r = std::move(req)] {
        HttpResponse answer;
        try {
            answer = handler(r);
        } catch (...) {
            answer = errorResponse(500, "internal error");
        }
        {
            std::lock_guard<std::mutex> lock(doneMu);
            done.emplace_back(id, std::move(answer));
        }
        wake();
    });
    if (!queued)
        respond(id, c, errorResponse(503, "too many requests at once"), true, now);
}

// Empties the counter before taking the list. An answer added after the swap is followed by its
// own wake, so it is found next time; in the reverse order that wake could be swallowed and the
// answer left lying.
void HttpServer::Loop::collectAnswers(double now)
{
    uint64_t count = 0;
    (void)!::read(wakeFd, &count, sizeof count);
    std::vector<std::pair<uint64_t, HttpResponse>> ready;
    {
        std::lock_guard<std::mutex> lock(doneMu);
        ready.swap(done);
    }
    for (auto &[id, answer] : ready) {
        const auto it = conns.find(id);
        if (it == conns.end()) // the client may have gone meanwhile
            continue;
        Conn &c = it->second;
        if (!c.socket) {
            respond(id, c, answer, !c.head.keepAlive || c.closeAfter, now);
        } else if (answer.status != 200) {
            closeSocket(id, c, 1011, now);
        } else {
            c.out += serverFrame(WsOpcode::Text, answer.body);
            // Set before flush(), which replaces the write deadline by the idle one once a
            // Socket's output is out. Frames that came in meanwhile are then read.
            c.phase = Phase::Socket;
            c.deadline = now + kWriteTimeout;
            if (flush(id, c, now))
                readFrames(id, c, now);
        }
    }
}

void HttpServer::Loop::respond(uint64_t id, Conn &c, const HttpResponse &r, bool close, double now)
{
    // closeAfter stays set once it is. A client that has finished sending is closed after this
    // answer, unless buffered input may still hold a request.
    c.closeAfter = c.closeAfter || close || (c.peerDone && c.in.empty());
    c.out += serializeResponse(r, c.closeAfter);
    // Must precede flush(), which acts on the phase as soon as the output has drained.
    c.phase = c.closeAfter ? Phase::Linger : Phase::Head;
    c.deadline = now + kWriteTimeout;
    if (flush(id, c, now))
        proceed(id, c, now); // a pipelined request may wait
}

// Does not change what epoll watches; callers go on to proceed() or update() so that a partial
// send gets EPOLLOUT. True can therefore also mean that output is left.
bool HttpServer::Loop::flush(uint64_t id, Conn &c, double now)
{
    while (c.outSent < c.out.size()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
        if (n > 0) {
            c.outSent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Tested only when the kernel takes no more, so a larger answer still passes if the
            // client reads fast enough.
            if (c.out.size() - c.outSent <= kMaxUnsentBytes)
                return true;
            abort(id);
            return false;
        }
        drop(id);
        return false;
    }
    c.out.clear();
    c.outSent = 0;
    if (c.phase == Phase::Linger) {
        // The answer is out: say so, and read away what the client still sends for a moment,
        // so that closing with unread input does not reset the connection under the answer.
        if (c.peerDone) {
            drop(id); // both sides have said all
            return false;
        }
        // Done once, so later flushes cannot push the linger deadline back.
        if (!c.shutDown) {
            ::shutdown(c.fd, SHUT_WR);
            c.shutDown = true;
            c.deadline = now + kLingerTimeout;
        }
        c.in.clear();
    } else if (c.phase == Phase::Head) {
        // The wait for the next request starts now, which also makes this connection the youngest
        // for evictIdle(). Input already buffered gets the longer request timeout.
        c.since = now;
        c.deadline = now + (c.in.empty() ? kKeepAliveTimeout : kRequestTimeout);
    } else if (c.phase == Phase::Socket) {
        c.deadline = c.since + kSocketIdleTimeout; // idle since its last message
    }
    return true;
}

// With output left and peerDone set, the Linger phase lets flush() drop the connection right after
// the last byte.
void HttpServer::Loop::finishAfterOutput(uint64_t id, Conn &c)
{
    if (c.outSent >= c.out.size()) {
        drop(id);
        return;
    }
    c.closeAfter = true;
    c.phase = Phase::Linger;
    update(id, c);
}

void HttpServer::Loop::sweep(double now)
{
    // Ids are gathered first because answering or dropping can erase entries, which would break
    // the iteration over the table.
    std::vector<uint64_t> late;
    for (auto &[id, c] : conns) {
        if (c.deadline != 0 && now >= c.deadline)
            late.push_back(id);
    }
    for (uint64_t id : late) {
        const auto it = conns.find(id);
        if (it == conns.end())
            continue;
        Conn &c = it->second;
        // A new connection that has sent nothing ends here as well, without a 408; one byte of a
        // request is enough to get that answer.
        if (c.phase == Phase::Head && c.in.empty() && c.outSent >= c.out.size()) {
            drop(id); // idle: nothing to say
        } else if ((c.phase == Phase::Head || c.phase == Phase::Body) && c.outSent >= c.out.size()) {
            respond(id, c, errorResponse(408, "the request did not arrive in time"), true, now);
        } else if (sending(c)) {
            abort(id); // its answer was left unread
        } else {
            // Reached by a Linger whose time is up and by a WebSocket silent for too long, both
            // with nothing left to send.
            drop(id);
        }
    }
}

} // namespace varnel::service
