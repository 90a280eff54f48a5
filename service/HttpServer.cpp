#include "HttpServer.h"

#include <algorithm>
#include <cctype>
#include <civetweb.h>
#include <cstring>
#include <nlohmann/json.hpp>

namespace varnel::service {

namespace {

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// `close`: the connection cannot carry another request (an unread body is still on it).
void send(mg_connection *conn, const HttpResponse &r, bool close = false)
{
    mg_response_header_start(conn, r.status);
    mg_response_header_add(conn, "Content-Type", r.contentType.c_str(), -1);
    const std::string length = std::to_string(r.body.size());
    mg_response_header_add(conn, "Content-Length", length.c_str(), -1);
    if (close)
        mg_response_header_add(conn, "Connection", "close", -1);
    mg_response_header_add(conn, "Cache-Control", "no-store", -1);
    mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
    mg_response_header_send(conn);
    if (!r.body.empty())
        mg_write(conn, r.body.data(), r.body.size());
}

} // namespace

HttpResponse errorResponse(int status, const std::string &message)
{
    HttpResponse r;
    r.status = status;
    r.body = nlohmann::json{{"error", message}}.dump();
    return r;
}

bool hostAllowed(const std::string &host, int port)
{
    const std::string h = lower(host);
    const std::string p = std::to_string(port);
    if (h == "127.0.0.1:" + p || h == "localhost:" + p)
        return true;
    // Clients leave out the port only when it is the scheme's default.
    return port == 80 && (h == "127.0.0.1" || h == "localhost");
}

HttpServer::~HttpServer()
{
    stop();
}

bool HttpServer::start(int port, std::string &error)
{
    port_ = port;
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    // No document_root: civetweb serves no files, so no request can name a path on disk.
    // Every request goes through onRequest; the CORS options are emptied so that even
    // civetweb's own answers carry no Access-Control-* header.
    const char *options[] = {"listening_ports", listen.c_str(),
                             "num_threads", "16",
                             "enable_keep_alive", "yes",
                             // Headers and body leave in separate writes: without this, Nagle's
                             // algorithm and the client's delayed ACK add ~40 ms to each answer.
                             "tcp_nodelay", "1",
                             "keep_alive_timeout_ms", "5000",
                             "request_timeout_ms", "10000",
                             "max_request_size", "16384",
                             "access_control_allow_origin", "",
                             "access_control_allow_methods", "",
                             "access_control_allow_headers", "",
                             "enable_directory_listing", "no",
                             nullptr};
    mg_callbacks callbacks {};
    callbacks.begin_request = &HttpServer::onRequest;
    callbacks.log_message = [](const mg_connection *, const char *) { return 1; };
    callbacks.log_access = [](const mg_connection *, const char *) { return 1; };
    mg_init_library(0);
    mg_init_data init {};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    char ebuf[256] = {0};
    mg_error_data err {};
    err.text = ebuf;
    err.text_buffer_size = sizeof ebuf;
    ctx_ = mg_start2(&init, &err);
    if (!ctx_) {
        error = ebuf[0] ? ebuf : "cannot listen on " + listen;
        return false;
    }
    return true;
}

void HttpServer::stop()
{
    if (ctx_) {
        mg_stop(ctx_);
        ctx_ = nullptr;
    }
}

int HttpServer::onRequest(mg_connection *conn)
{
    auto *self = static_cast<HttpServer *>(mg_get_user_data(mg_get_context(conn)));
    return self->handle(conn);
}

int HttpServer::handle(mg_connection *conn)
{
    const mg_request_info *ri = mg_get_request_info(conn);
    HttpRequest req;
    req.method = ri->request_method ? ri->request_method : "";
    req.path = ri->local_uri_raw ? ri->local_uri_raw : (ri->local_uri ? ri->local_uri : "");
    for (int i = 0; i < ri->num_headers; ++i)
        req.headers[lower(ri->http_headers[i].name)] = ri->http_headers[i].value;

    const auto header = [&](const char *name) {
        const auto it = req.headers.find(name);
        return it == req.headers.end() ? std::string() : it->second;
    };
    HttpResponse refusal;
    bool refused = true;
    if (!hostAllowed(header("host"), port_)) {
        refusal = errorResponse(403, "host not allowed");
    } else if (req.method == "OPTIONS") {
        // Cross-origin preflights are never granted.
        refusal = errorResponse(403, "cross-origin requests are not allowed");
    } else if (req.path.rfind("/api/", 0) == 0 && header("x-tavrin") != "1") {
        refusal = errorResponse(403, "missing X-Tavrin header");
    } else if (ri->content_length > static_cast<long long>(kMaxBodyBytes)) {
        refusal = errorResponse(413, "request body too large (at most 65536 bytes)");
    } else {
        refused = false;
    }
    if (refused) {
        // The body stays unread, so the connection closes after the answer.
        send(conn, refusal, true);
        return refusal.status;
    }

    // Read the body, chunked or not, never more than the cap.
    if (ri->content_length != 0) {
        char chunk[8192];
        for (;;) {
            const int n = mg_read(conn, chunk, sizeof chunk);
            if (n <= 0)
                break;
            req.body.append(chunk, static_cast<size_t>(n));
            if (req.body.size() > kMaxBodyBytes) {
                HttpResponse r = errorResponse(413, "request body too large (at most 65536 bytes)");
                send(conn, r, true);
                return r.status;
            }
        }
    }

    HttpResponse r;
    try {
        r = handler_(req);
    } catch (...) {
        r = errorResponse(500, "internal error");
    }
    send(conn, r);
    return r.status;
}

} // namespace varnel::service
