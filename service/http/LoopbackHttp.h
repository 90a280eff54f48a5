#pragma once
// A small HTTP/1.1 client for this machine's own service on 127.0.0.1: one request per
// connection ("Connection: close"), with the headers every /api/ request needs, and a time limit on
// every step so that no caller hangs on a service that stopped answering. It talks only to a
// listener of this user's own: another account's gets no byte, and its answer is never read.
// Used by the relay that carries another machine's requests to the service here, and by the hook
// that waits on a permission request.
#include <map>
#include <string>

namespace varnel::service {

struct LoopbackAnswer {
    int status = 0; // 0: no answer (nothing listens, a time-out, a broken answer)
    std::string body;
    std::string error; // why there was no answer
};

LoopbackAnswer loopbackRequest(int port, const std::string &method, const std::string &path,
                               const std::string &body, double timeoutSeconds,
                               const std::map<std::string, std::string> &headers = {});

} // namespace varnel::service
