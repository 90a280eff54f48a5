#include "HttpServer.h"

#include "Clock.h"
#include "HttpRequestParser.h"
#include "PeerCredentials.h"
#include "WebSocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace varnel::service {

namespace {

// A request must arrive whole within this time, however slowly its bytes come; a kept-alive
// connection may wait this long for its next request.
constexpr double kRequestTimeout = 10;
constexpr double kKeepAliveTimeout = 5;
// An answer the client does not read is dropped after this time.
constexpr double kWriteTimeout = 10;
// After a refusal the client gets this long to read the answer before the connection goes.
constexpr double kLingerTimeout = 2;
constexpr size_t kLingerBytes = 1 << 20;
// The raw bytes of a chunked body may carry some framing beyond the decoded cap.
constexpr size_t kMaxChunkedBytes = 2 * kMaxBodyBytes + 4096;
// Jobs waiting for a worker, beyond which a request is answered 503 at once.
constexpr size_t kMaxQueued = 4096;
constexpr int kReadWorkers = 2;
constexpr int kAcceptsPerRound = 32;
constexpr int kWriteWorkers = 4;
// An open socket may stay silent this long: a hidden page's timers may run once a minute only.
constexpr double kSocketIdleTimeout = 300;
// The page's messages are a tag; anything longer is not one of them.
constexpr size_t kMaxSocketMessage = 1024;
// Output a client leaves unread: each connection has one answer on its way at a time, and even
// that one may not leave more than this unsent (a state of 2,000 chats is about a megabyte).
constexpr size_t kMaxUnsentBytes = 16 << 20;
// While another program holds [::1] on our port, it is tried again this often.
constexpr double kLoopbackV6RetryEvery = 5;
// The ids epoll reports for what is not a connection.
constexpr uint64_t kListenV4Id = 0, kWakeId = 1, kListenV6Id = 2, kFirstConnId = 3;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

// Runs requests on a few threads, in arrival order.
class WorkerPool {
public:
    using Job = std::function<void()>;

    void start(int threads)
    {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { run(); });
    }
    // False when too many jobs wait already.
    bool post(Job job)
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (jobs_.size() >= kMaxQueued)
            return false;
        jobs_.push_back(std::move(job));
        cv_.notify_one();
        return true;
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
            jobs_.clear();
        }
        cv_.notify_all();
        for (std::thread &t : threads_)
            t.join();
        threads_.clear();
    }

private:
    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mu_);
                cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_)
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

} // namespace

HttpResponse errorResponse(int status, const std::string &message)
{
    HttpResponse r;
    r.status = status;
    r.body = nlohmann::json{{"error", message}}.dump();
    return r;
}

bool hostAllowed(const std::string &host, int port, bool localhost)
{
    const std::string h = lower(host);
    const std::string p = std::to_string(port);
    if (h == "127.0.0.1:" + p || (localhost && h == "localhost:" + p))
        return true;
    // Clients leave out the port only when it is the scheme's default.
    return port == 80 && (h == "127.0.0.1" || (localhost && h == "localhost"));
}

std::string serializeResponse(const HttpResponse &r, bool close)
{
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    // A 304 has no body by definition, and a length there would have to be the full answer's.
    if (r.status != 304) {
        out += "Content-Type: " + r.contentType + "\r\n";
        out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    }
    if (!r.etag.empty())
        out += "ETag: " + r.etag + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           // No other site may show the dashboard inside a frame of its own.
           "X-Frame-Options: DENY\r\n"
           "Content-Security-Policy: frame-ancestors 'none'\r\n"
           "\r\n";
    out += r.body;
    return out;
}

struct HttpServer::Loop {
    // Socket: a WebSocket between messages (the route's answer to one is on its way in Busy).
    enum class Phase { Head, Body, Busy, Linger, Socket };

    struct Conn {
        int fd = -1;
        Phase phase = Phase::Head;
        std::string in, out;
        size_t outSent = 0;
        RequestHead head;
        bool closeAfter = false; // once `out` is sent
        double deadline = 0;     // 0: none (a worker has the request)
        double since = 0;        // when the current request began to be awaited
        uint32_t events = 0;     // what epoll watches now
        size_t discarded = 0;
        bool shutDown = false; // our side said all it will say
        bool peerDone = false; // the client sent all it will send
        bool socket = false;   // upgraded to a WebSocket
    };

    // Browsers try "localhost" on [::1] first where the machine has it, and another account may
    // listen there on our port: the name is ours only while we hold [::1] ourselves.
    enum class LoopbackV6 { Held, Absent, Taken };

    Handler &handler;
    SocketRoute &socketRoute;
    int port = 0;
    int listenFd = -1, listenFd6 = -1, epollFd = -1, wakeFd = -1;
    LoopbackV6 v6 = LoopbackV6::Absent;
    double nextV6Try = 0;
    uid_t self = geteuid();
    size_t maxConnections = 1024;
    std::unordered_map<uint64_t, Conn> conns;
    uint64_t nextId = kFirstConnId;
    std::thread thread;
    std::atomic<bool> stopping{false};
    WorkerPool reads, writes;
    std::mutex doneMu;
    std::vector<std::pair<uint64_t, HttpResponse>> done;

    Loop(Handler &h, SocketRoute &s) : handler(h), socketRoute(s) {}

    bool listen(int p, std::string &error)
    {
        port = p;
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd < 0) {
            error = std::string("cannot make a socket: ") + std::strerror(errno);
            return false;
        }
        const int one = 1;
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
            const rlim_t want = std::min<rlim_t>(lim.rlim_max, 65536);
            if (lim.rlim_cur < want) {
                lim.rlim_cur = want;
                setrlimit(RLIMIT_NOFILE, &lim);
                getrlimit(RLIMIT_NOFILE, &lim);
            }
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

    // Listens on [::1]:port too, where the machine has it. Someone else there (another account,
    // or a program of ours that is not this service) is said once, and tried again later.
    void holdLoopbackV6(double now)
    {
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

    void noteV6Taken(bool first, int err)
    {
        v6 = LoopbackV6::Taken;
        if (first)
            std::fprintf(stderr,
                         "varnel-service: cannot listen on [::1]:%d (%s): another program may hold it, so "
                         "requests for localhost:%d are refused; http://127.0.0.1:%d/ works\n",
                         port, std::strerror(err), port, port);
    }

    void shutdown()
    {
        stopping = true;
        wake();
        if (thread.joinable())
            thread.join();
        reads.stop();
        writes.stop();
        for (auto &[id, c] : conns)
            ::close(c.fd);
        conns.clear();
        for (int *fd : {&listenFd, &listenFd6, &epollFd, &wakeFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    void wake()
    {
        const uint64_t one = 1;
        if (wakeFd >= 0)
            (void)!::write(wakeFd, &one, sizeof one);
    }

    void watch(int fd, uint64_t id, uint32_t events, int op)
    {
        epoll_event ev {};
        ev.events = events;
        ev.data.u64 = id;
        epoll_ctl(epollFd, op, fd, &ev);
    }

    void run()
    {
        std::vector<epoll_event> events(256);
        double nextSweep = 0;
        while (!stopping) {
            const int n = epoll_wait(epollFd, events.data(), static_cast<int>(events.size()), 250);
            const double now = monotonicSeconds();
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
            if (now >= nextSweep) {
                nextSweep = now + 0.25;
                sweep(now);
            }
            if (v6 == LoopbackV6::Taken && now >= nextV6Try)
                holdLoopbackV6(now);
        }
    }

    void acceptAll(int listener, double now)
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
            if (conns.size() >= maxConnections)
                evictIdle();
            const int one = 1;
            // Headers and body leave together, but a kept-alive client's next answer must not wait
            // for the delayed ACK of the previous one.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const uint64_t id = nextId++;
            Conn &c = conns[id];
            c.fd = fd;
            c.since = now;
            c.deadline = now + kRequestTimeout;
            watch(fd, id, 0, EPOLL_CTL_ADD);
            const std::optional<uid_t> owner = peerUid(fd);
            if (!owner || *owner != self) {
                // Another account (or one that cannot be told): answered before a byte is read.
                respond(id, c, errorResponse(403, "this service answers only its own user's programs"), true, now);
                continue;
            }
            update(id, c);
        }
    }

    bool evictIdle()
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

    // Ends a connection whose client leaves its answer unread: a reset, so that neither the client
    // waits for an end it cannot see behind the unread answer, nor the kernel keeps that answer.
    void abort(uint64_t id)
    {
        const auto it = conns.find(id);
        if (it == conns.end())
            return;
        const linger now {1, 0};
        setsockopt(it->second.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        drop(id);
    }

    void drop(uint64_t id)
    {
        const auto it = conns.find(id);
        if (it == conns.end())
            return;
        ::close(it->second.fd); // also leaves the epoll set
        conns.erase(it);
    }

    static bool sending(const Conn &c) { return c.outSent < c.out.size(); }

    // Whether the connection's phase takes input now: a request is awaited (a new one only once
    // the previous answer is out, so a client that never reads cannot pile answers up), its body
    // is on its way, or a refused one's rest is read away.
    static bool takesInput(const Conn &c)
    {
        if (c.peerDone)
            return false;
        switch (c.phase) {
        case Phase::Head:
        case Phase::Socket: return !sending(c);
        case Phase::Body:
        case Phase::Linger: return true;
        case Phase::Busy: return false;
        }
        return false;
    }

    // Watches what the connection's phase needs: its input while it takes some, its output while
    // an answer is on its way.
    void update(uint64_t id, Conn &c)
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

    void serve(uint64_t id, uint32_t ev, double now)
    {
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

    // Moves the connection on after its input or output changed.
    void proceed(uint64_t id, Conn &c, double now)
    {
        if (c.phase == Phase::Head || c.phase == Phase::Body || c.phase == Phase::Socket)
            advance(id, c, now);
        else
            update(id, c);
    }

    // Moves the connection on with what its input holds: a head, then a body, then a worker.
    void advance(uint64_t id, Conn &c, double now)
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
            if (h.status == ParseStatus::Bad || h.head.size > kMaxHeadBytes) {
                const int status = h.status == ParseStatus::Bad ? h.errorStatus : 431;
                respond(id, c, errorResponse(status, h.status == ParseStatus::Bad ? h.error : "request headers too large (at most 16384 bytes)"), true, now);
                return;
            }
            c.head = h.head;
            c.in.erase(0, h.head.size);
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

    // The rules every request passes before a route sees it; a refusal closes the connection.
    std::optional<HttpResponse> refuse(const RequestHead &h) const
    {
        const auto header = [&h](const char *name) {
            const auto it = h.headers.find(name);
            return it == h.headers.end() ? std::string() : it->second;
        };
        if (!hostAllowed(header("host"), port, v6 != LoopbackV6::Taken))
            return errorResponse(403, "host not allowed");
        if (h.method == "OPTIONS")
            return errorResponse(403, "cross-origin requests are not allowed"); // never granted
        if (h.path.rfind("/api/", 0) == 0 && header("x-tavrin") != "1")
            return errorResponse(403, "missing X-Tavrin header");
        if (h.framing == BodyFraming::Length && h.contentLength > kMaxBodyBytes)
            return errorResponse(413, "request body too large (at most 65536 bytes)");
        return std::nullopt;
    }

    void dispatch(uint64_t id, Conn &c, HttpRequest req, double now)
    {
        c.phase = Phase::Busy;
        c.deadline = 0;
        update(id, c);
        WorkerPool &pool = req.method == "GET" ? reads : writes;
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

    // The WebSocket handshake, for the socket route only and from this server's own origin only.
    void upgrade(uint64_t id, Conn &c, double now)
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
                 "Sec-WebSocket-Accept: " + webSocketAccept(key) + "\r\n\r\n";
        c.socket = true;
        c.phase = Phase::Socket;
        c.since = now;
        c.deadline = now + kWriteTimeout; // the idle time counts once the answer is out
        if (flush(id, c, now))
            readFrames(id, c, now);
    }

    // Takes the socket's frames in order: a text message goes to the route (and reading waits
    // for its answer), pings are answered, a close is returned, anything else ends the socket.
    void readFrames(uint64_t id, Conn &c, double now)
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

    void closeSocket(uint64_t id, Conn &c, uint16_t code, double now)
    {
        const char payload[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        c.out += serverFrame(WsOpcode::Close, std::string_view(payload, 2));
        c.closeAfter = true;
        c.phase = Phase::Linger;
        c.deadline = now + kWriteTimeout;
        if (flush(id, c, now))
            update(id, c);
    }

    void dispatchMessage(uint64_t id, Conn &c, std::string message, double now)
    {
        c.phase = Phase::Busy;
        c.deadline = 0;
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

    void collectAnswers(double now)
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
                c.phase = Phase::Socket;
                c.deadline = now + kWriteTimeout;
                if (flush(id, c, now))
                    readFrames(id, c, now);
            }
        }
    }

    void respond(uint64_t id, Conn &c, const HttpResponse &r, bool close, double now)
    {
        c.closeAfter = c.closeAfter || close || (c.peerDone && c.in.empty());
        c.out += serializeResponse(r, c.closeAfter);
        c.phase = c.closeAfter ? Phase::Linger : Phase::Head;
        c.deadline = now + kWriteTimeout;
        if (flush(id, c, now))
            proceed(id, c, now); // a pipelined request may wait
    }

    // Sends what it can; false when the connection is gone (or leaves too much unread).
    bool flush(uint64_t id, Conn &c, double now)
    {
        while (c.outSent < c.out.size()) {
            const ssize_t n = ::send(c.fd, c.out.data() + c.outSent, c.out.size() - c.outSent, MSG_NOSIGNAL);
            if (n > 0) {
                c.outSent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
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
            if (!c.shutDown) {
                ::shutdown(c.fd, SHUT_WR);
                c.shutDown = true;
                c.deadline = now + kLingerTimeout;
            }
            c.in.clear();
        } else if (c.phase == Phase::Head) {
            c.since = now;
            c.deadline = now + (c.in.empty() ? kKeepAliveTimeout : kRequestTimeout);
        } else if (c.phase == Phase::Socket) {
            c.deadline = c.since + kSocketIdleTimeout; // idle since its last message
        }
        return true;
    }

    // The client is gone for sending: the connection ends once what it is owed is out.
    void finishAfterOutput(uint64_t id, Conn &c)
    {
        if (c.outSent >= c.out.size()) {
            drop(id);
            return;
        }
        c.closeAfter = true;
        c.phase = Phase::Linger;
        update(id, c);
    }

    void sweep(double now)
    {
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
            if (c.phase == Phase::Head && c.in.empty() && c.outSent >= c.out.size()) {
                drop(id); // idle: nothing to say
            } else if ((c.phase == Phase::Head || c.phase == Phase::Body) && c.outSent >= c.out.size()) {
                respond(id, c, errorResponse(408, "the request did not arrive in time"), true, now);
            } else if (sending(c)) {
                abort(id); // its answer was left unread
            } else {
                drop(id);
            }
        }
    }
};

HttpServer::HttpServer(Handler handler, SocketRoute socket) : handler_(std::move(handler)), socket_(std::move(socket)) {}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(int port, std::string &error)
{
    loop_ = std::make_unique<Loop>(handler_, socket_);
    if (!loop_->listen(port, error)) {
        loop_->shutdown();
        loop_.reset();
        return false;
    }
    return true;
}

void HttpServer::stop()
{
    if (loop_) {
        loop_->shutdown();
        loop_.reset();
    }
}

} // namespace varnel::service
