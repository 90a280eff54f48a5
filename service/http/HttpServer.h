#pragma once
// The service's HTTP front, on the loopback only: 127.0.0.1, and [::1] where the machine has it
// (browsers try "localhost" there first, so the port there must be ours, not another account's).
// It enforces the rules every request must pass before any route sees it:
// - the connecting socket must belong to this user: a loopback port is open to every account on
//   the machine, and the chats are this user's alone;
// - the Host header must name the loopback address or localhost with our port (a page on another
//   site that rebinds its DNS name to 127.0.0.1 still sends its own name); localhost only while
//   we hold [::1] (or the machine has no IPv6), since otherwise a browser may reach whoever does;
// - every /api/ request carries "X-Tavrin: 1", which a page on another site cannot send without a
//   CORS preflight, and preflights are always refused (no Access-Control-* header is ever sent);
// - the one path a page may open as a WebSocket (SocketRoute, outside /api/) needs no X-Tavrin,
//   which a browser lets no page set on a socket, but an Origin that is this server's own;
// - bodies are capped; a larger one is answered 413 without being read; no answer may be framed.
// A refused request closes its connection, so nothing left unread on it runs as a request. A
// connection has one answer on its way at a time (its next request or message is read once that
// one is out), and a client that leaves too much of it unread loses the connection.
//
// One thread waits on every connection (epoll), so idle or slow clients cost a descriptor and a
// buffer, never a thread; complete requests go to two small pools of workers, one for reads
// (polls stay quick while writes wait on the store) and one for everything else.
//
// Open sockets are also told when what they show has changed (notifyChange): the text message
// {"notice":"change"}, after which the reader reads the state. The handshake's answer says
// "X-Varnel-Notices: 1", so a reader knows it may rely on them (an older service sends none).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace varnel::service {

struct HttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string etag; // sent as ETag when set (EntityTag.h)
};

constexpr size_t kMaxBodyBytes = 64 * 1024;
constexpr size_t kMaxHeadBytes = 16 * 1024;

// A JSON error answer: {"error": message}.
HttpResponse errorResponse(int status, const std::string &message);

// The Host header rule: the loopback address, or localhost when `localhost` says the name leads
// only to us, with our port.
bool hostAllowed(const std::string &host, int port, bool localhost);

// The whole answer as it goes on the wire.
std::string serializeResponse(const HttpResponse &r, bool close);

// The one path that may be opened as a WebSocket, by the page this service serves and no other
// (its Origin must be this server's own; a page of another site cannot send ours). Each text
// message is answered with the text `handle` returns, in order, one at a time; between answers
// the server may send the change notice.
struct SocketRoute {
    std::string path;
    std::function<std::string(const std::string &message)> handle;
};

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit HttpServer(Handler handler, SocketRoute socket = {});
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on 127.0.0.1:port, and on [::1]:port where it can (said on standard error when
    // another program holds it, and tried again). False (with `error` set) when 127.0.0.1:port
    // cannot be had.
    bool start(int port, std::string &error);
    void stop();

    // What readers show has changed: every open socket gets the change notice soon. Changes a
    // few milliseconds apart give one notice; `urgent` ones (a chat's state, what the user did)
    // go out at once, the rest no more often than a reader keeps reading (a steady stream of
    // them slows down to a notice every 2 s, what polling costs). From any thread.
    void notifyChange(bool urgent);

private:
    struct Loop;
    Handler handler_;
    SocketRoute socket_;
    std::mutex loopMu_; // start and stop against notifyChange from other threads
    std::unique_ptr<Loop> loop_;
};

} // namespace varnel::service
