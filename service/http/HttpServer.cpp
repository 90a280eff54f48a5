/*
 * The outer layer of the HTTP server: it writes answers as bytes, checks the Host header, and
 * starts and stops the Loop that does the connection work. start puts a Loop in place only once it
 * listens, stop takes it out and shuts it down, and notifyChange passes changes to whichever Loop
 * is there. The three may run on different threads, so loop_ is touched only under loopMu_.
 */
#include "http/HttpServer.h"

#include "http/ConnectionLoop.h"

#include <nlohmann/json.hpp>

namespace varnel::service {

namespace {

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

} // namespace

// The message is escaped by the JSON library, so quotes in it do no harm, but it must be valid
// UTF-8: dump throws on other bytes.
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
    // This only announces the close; ending the connection is left to the caller.
    if (close)
        out += "Connection: close\r\n";
    out += "Cache-Control: no-store\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           // No other site may show the dashboard inside a frame of its own.
           "X-Frame-Options: DENY\r\n"
           "Content-Security-Policy: frame-ancestors 'none'\r\n"
           "\r\n";
    // Added whatever the status is, so a 304 must come with an empty body.
    out += r.body;
    return out;
}


HttpServer::HttpServer(Handler handler, SocketRoute socket) : handler_(std::move(handler)), socket_(std::move(socket)) {}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(int port, std::string &error)
{
    auto loop = std::make_unique<Loop>(handler_, socket_);
    // A Loop that failed to listen is shut down here and never reaches loop_, so notifyChange
    // cannot find it.
    if (!loop->listen(port, error)) {
        loop->shutdown();
        return false;
    }
    std::lock_guard<std::mutex> lock(loopMu_);
    loop_ = std::move(loop);
    return true;
}

void HttpServer::stop()
{
    // The Loop is moved out under the lock but shut down after it is released: a notifyChange in
    // the meantime finds no Loop and returns instead of waiting. A second stop finds nothing to
    // do.
    std::unique_ptr<Loop> loop;
    {
        std::lock_guard<std::mutex> lock(loopMu_);
        loop.swap(loop_);
    }
    if (loop)
        loop->shutdown();
}

void HttpServer::notifyChange(bool urgent)
{
    // Held during the call as well, so stop cannot take the Loop away while noteChange uses it.
    std::lock_guard<std::mutex> lock(loopMu_);
    if (loop_)
        loop_->noteChange(urgent);
}

} // namespace varnel::service
