#pragma once
// `varnel-service relay`: what another machine's service runs here over ssh to read this
// machine's chats. It carries requests from its standard input to the service on 127.0.0.1 and
// the answers back on its standard output, so nothing new listens on either machine: the only
// way in is the user's own ssh session.
//
// The exchange, in bytes: the relay first writes the line "varnel-relay 1". Then, for each line
// it reads (a JSON object {"method", "path", "body"}), it writes "<status> <length>\n" and that
// many bytes of answer body. Status 0 means the service here did not answer; the body then says
// why. Only the dashboard's own requests are carried, and the answer to a permission request of
// a chat here (kRelayAnswerPath), to which the relay adds this machine's own answer key: no key
// ever travels over the relay, in either direction.
//
// Change notices: the request {"method": "WATCH", "path": "/live"} is answered 200 with
// {"notices":true}; from then on the relay also writes the line "notice" whenever the service here
// says that what it shows has changed (and once when it first hears from it), always between
// answers, never inside one. An older relay answers that request 400, and the machine is polled
// only.
#include <string>

namespace varnel::service {

constexpr const char *kRelayHello = "varnel-relay 1";
constexpr const char *kRelayWatching = R"({"notices":true})";
constexpr const char *kRelayNotice = "notice";
constexpr const char *kRelayAnswerPath = "/api/permission/answer";

// Whether a request may go through the relay.
bool relayAllows(const std::string &method, const std::string &path);

// Runs until standard input ends. Always 0.
int runRelay();

} // namespace varnel::service
