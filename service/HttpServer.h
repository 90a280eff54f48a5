#pragma once
// The service's HTTP front, on 127.0.0.1 only. It enforces the rules every request must pass
// before any route sees it:
// - the Host header must name the loopback address or localhost with our port (a page on another
//   site that rebinds its DNS name to 127.0.0.1 still sends its own name);
// - every /api/ request carries "X-Tavrin: 1", which a page on another site cannot send without a
//   CORS preflight, and preflights are always refused (no Access-Control-* header is ever sent);
// - bodies are capped; a larger one is answered 413 without being read.
#include <functional>
#include <map>
#include <string>

struct mg_context;
struct mg_connection;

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
};

constexpr size_t kMaxBodyBytes = 64 * 1024;

// A JSON error answer: {"error": message}.
HttpResponse errorResponse(int status, const std::string &message);

// The Host header rule: the loopback address or localhost, with our port.
bool hostAllowed(const std::string &host, int port);

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    explicit HttpServer(Handler handler) : handler_(std::move(handler)) {}
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on 127.0.0.1:port. False (with `error` set) when the port cannot be had.
    bool start(int port, std::string &error);
    void stop();

private:
    static int onRequest(mg_connection *conn);
    int handle(mg_connection *conn);

    Handler handler_;
    mg_context *ctx_ = nullptr;
    int port_ = 0;
};

} // namespace varnel::service
