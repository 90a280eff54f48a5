#pragma once
// Inside the HTTP server (not for its users): the loop that waits on every connection, as the
// server's own files share it. ConnectionLoop.cpp takes connections, requests and answers;
// SocketSession.cpp the WebSocket a connection may become.
#include "http/HttpRequestParser.h"
#include "http/HttpServer.h"
#include "http/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace varnel::service {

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
// Change notices: a change waits this long for others to join it (a burst of hook events, a
// prompt and its first tool), then goes to every open socket. An urgent one goes no sooner than
// kUrgentSpacing after the reader's last notice; others no sooner than the reader's spacing,
// which doubles from kNoticeSpacing while notices keep following each other closely, up to
// kMaxNoticeSpacing (the poll's own pace), and falls back once they stop.
constexpr double kNoticeDelay = 0.004;
constexpr double kUrgentSpacing = 0.025;
constexpr double kNoticeSpacing = 0.05;
constexpr double kMaxNoticeSpacing = 2.0;
constexpr const char *kChangeNotice = "{\"notice\":\"change\"}";
// While another program holds [::1] on our port, it is tried again this often.
constexpr double kLoopbackV6RetryEvery = 5;
// The ids epoll reports for what is not a connection.
constexpr uint64_t kListenV4Id = 0, kWakeId = 1, kListenV6Id = 2, kFirstConnId = 3;

inline std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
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
        // A change notice it is owed: since when (0: none), and whether an urgent change is in it.
        double owedSince = 0;
        bool owedUrgent = false;
        double lastNotice = -1e9;
        double noticeSpacing = kNoticeSpacing;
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
    // Changes told by other threads since the loop last looked: bit 1 any, bit 2 urgent.
    std::atomic<unsigned> changes{0};
    bool anyOwed = false;
    double nextNotice = 0; // when the next owed notice falls due (0: none waits on time)

    Loop(Handler &h, SocketRoute &s) : handler(h), socketRoute(s) {}

    bool listen(int p, std::string &error);

    // Listens on [::1]:port too, where the machine has it. Someone else there (another account,
    // or a program of ours that is not this service) is said once, and tried again later.
    void holdLoopbackV6(double now);
    void noteV6Taken(bool first, int err);
    void shutdown();
    void wake();
    void watch(int fd, uint64_t id, uint32_t events, int op);
    void run();
    void acceptAll(int listener, double now);
    bool evictIdle();

    // Ends a connection whose client leaves its answer unread: a reset, so that neither the client
    // waits for an end it cannot see behind the unread answer, nor the kernel keeps that answer.
    void abort(uint64_t id);
    void drop(uint64_t id);

    static bool sending(const Conn &c) { return c.outSent < c.out.size(); }

    // Whether the connection's phase takes input now: a request is awaited (a new one only once
    // the previous answer is out, so a client that never reads cannot pile answers up), its body
    // is on its way, or a refused one's rest is read away.
    static bool takesInput(const Conn &c);

    // Watches what the connection's phase needs: its input while it takes some, its output while
    // an answer is on its way.
    void update(uint64_t id, Conn &c);
    void serve(uint64_t id, uint32_t ev, double now);

    // Moves the connection on after its input or output changed.
    void proceed(uint64_t id, Conn &c, double now);

    // Moves the connection on with what its input holds: a head, then a body, then a worker.
    void advance(uint64_t id, Conn &c, double now);

    // The rules every request passes before a route sees it; a refusal closes the connection.
    std::optional<HttpResponse> refuse(const RequestHead &h) const;

    void dispatch(uint64_t id, Conn &c, HttpRequest req, double now);

    // The WebSocket handshake, for the socket route only and from this server's own origin only.
    void upgrade(uint64_t id, Conn &c, double now);

    // Takes the socket's frames in order: a text message goes to the route (and reading waits
    // for its answer), pings are answered, a close is returned, anything else ends the socket.
    void readFrames(uint64_t id, Conn &c, double now);
    void closeSocket(uint64_t id, Conn &c, uint16_t code, double now);
    void dispatchMessage(uint64_t id, Conn &c, std::string message, double now);
    void collectAnswers(double now);
    void respond(uint64_t id, Conn &c, const HttpResponse &r, bool close, double now);

    // Sends what it can; false when the connection is gone (or leaves too much unread).
    bool flush(uint64_t id, Conn &c, double now);

    // The client is gone for sending: the connection ends once what it is owed is out.
    void finishAfterOutput(uint64_t id, Conn &c);
    void sweep(double now);

    // From any thread: a change for the sockets to hear of.
    void noteChange(bool urgent);
    // On the loop: marks the open sockets as owed a notice for the changes told since the last
    // look, and sends those that are due to sockets with no answer on its way.
    void deliverNotices(double now);
};

} // namespace varnel::service
