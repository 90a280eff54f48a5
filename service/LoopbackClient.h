#pragma once
// One HTTP request to the local service on 127.0.0.1, for the hook that waits on a permission
// request. Small and blocking, with a time limit on every step: the hook must never hang on a
// service that stopped answering.
#include <map>
#include <optional>
#include <string>

namespace varnel::service {

struct LoopbackAnswer {
    int status = 0;
    std::string body;
};

// Nothing when the service cannot be reached, closes the connection early or overstays
// `timeoutSeconds`. Every request carries "X-Tavrin: 1" and the Host the service expects.
std::optional<LoopbackAnswer> loopbackRequest(int port, const std::string &method,
                                              const std::string &path, const std::string &body,
                                              const std::map<std::string, std::string> &headers,
                                              double timeoutSeconds);

} // namespace varnel::service
