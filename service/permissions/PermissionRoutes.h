#pragma once
// The service's side of answering permission requests from Varnel:
//   POST /api/permission/open    the hook hands over a request it will wait on; {"id"}
//   GET  /api/permission         the hook asks how its request stands (X-Varnel-Request: id)
//   POST /api/permission/answer  Varnel's interface answers, with the key (X-Varnel-Key)
//   POST /api/permission/switch  Varnel turns the answers on or off, with the key
// The key lives in a 0600 file only the application reads: the dashboard page is served by this
// service and calls /api/ itself, and its script must never answer on its own.
//
// The requests themselves live in the service's PermissionDesk, under the service's lock, beside
// the chats whose events end them; these routes reach them through that lock.
#include "http/HttpServer.h"
#include "Paths.h"
#include "permissions/PermissionDesk.h"

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace varnel::service {

// The answer key a service left in `path`: 64 hex digits in a regular 0600 file of this user,
// read without following a link. Empty when there is none that is sound.
std::string readAnswerKey(const std::string &path);

class PermissionRoutes {
public:
    // `mu` guards `desk`; `drain` applies what the spool holds (without `mu`), `save` stores
    // every pending change (with `mu` held).
    PermissionRoutes(const Paths &paths, std::mutex &mu, PermissionDesk &desk, std::function<void()> drain,
                     std::function<void()> save)
        : paths_(paths), mu_(mu), desk_(desk), drain_(std::move(drain)), save_(std::move(save))
    {
    }

    // Reads the answer key an earlier run left, or makes one. Without it no answer is taken.
    void prepareKey();
    // Every /api/permission... request.
    HttpResponse handle(const HttpRequest &req);
    // Whether the request carries the answer key: it comes from Varnel's own interface.
    bool fromVarnel(const HttpRequest &req) const;
    // Each chat of a state answer with a pending request carries it as "permission". With the
    // lock held.
    void attach(nlohmann::json &state) const;

private:
    const Paths &paths_;
    std::mutex &mu_;
    PermissionDesk &desk_;
    std::function<void()> drain_, save_;
    // What an answer must carry; empty when it could not be made (then no answer is taken).
    std::string answerKey_;
};

} // namespace varnel::service
