#pragma once
// How the bytes of one HTTP/1.x request are framed: the request line, the headers and a body that
// is either counted (Content-Length) or chunked. Anything two readers could frame differently is
// refused rather than guessed at: a request smuggled past one check would otherwise run as a
// second request on the same connection.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace varnel::service {

enum class ParseStatus { Incomplete, Done, Bad };

enum class BodyFraming { None, Length, Chunked };

struct RequestHead {
    std::string method;
    std::string path; // the target without its query
    std::map<std::string, std::string> headers; // names in lower case, each at most once
    BodyFraming framing = BodyFraming::None;
    size_t contentLength = 0;
    bool keepAlive = true;
    bool expectsContinue = false;
    size_t size = 0; // bytes of the head, the blank line included
};

struct HeadResult {
    ParseStatus status = ParseStatus::Incomplete;
    RequestHead head;
    int errorStatus = 400; // for Bad
    std::string error;
};

// Reads the head at the start of `bytes`. Incomplete while the blank line has not arrived (the
// caller caps how long it waits and how much it holds).
HeadResult parseRequestHead(std::string_view bytes);

struct ChunkedResult {
    ParseStatus status = ParseStatus::Incomplete;
    std::string body;
    size_t consumed = 0; // bytes of the chunked body, trailers included
    bool tooLarge = false; // with Bad: the decoded body passed maxBody
    std::string error;
};

// Decodes a chunked body at the start of `bytes`, never keeping more than maxBody bytes of it.
ChunkedResult decodeChunked(std::string_view bytes, size_t maxBody);

} // namespace varnel::service
