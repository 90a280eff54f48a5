/*
 * Two stateless parsers over a buffer of received bytes: one reads a request's head, the other
 * decodes a chunked body. Incomplete carries no progress over, so the caller adds what has arrived
 * and calls again from the same start; after Done, the head's size or the body's consumed tells
 * how many bytes to drop. The head comes first, since the framing it finds decides whether a
 * counted body, a chunked one or none follows. Both take their lines through nextLine as views
 * into the caller's buffer, and copy what they return into strings.
 */
#include "http/HttpRequestParser.h"

#include <algorithm>
#include <cctype>

namespace varnel::service {

namespace {

bool isTokenChar(unsigned char c)
{
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return isTokenChar(static_cast<unsigned char>(c)); });
}

std::string lower(std::string_view s)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char of 0x80 or more can be.
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A tab passes, as header values may hold one, and so do bytes from 0x80 up. A bare CR that
// nextLine left inside a line is caught here.
bool hasControl(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Lines end in CRLF; a bare LF is accepted (as most servers do), a bare CR is not.
bool nextLine(std::string_view &rest, std::string_view &line)
{
    const size_t lf = rest.find('\n');
    // Without an LF both views stay as they were, and the callers report Incomplete.
    if (lf == std::string_view::npos)
        return false;
    line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    rest.remove_prefix(lf + 1);
    return true;
}

HeadResult bad(std::string error, int status = 400)
{
    HeadResult r;
    r.status = ParseStatus::Bad;
    r.errorStatus = status;
    r.error = std::move(error);
    return r;
}

// "close" / "keep-alive" among the Connection header's comma-separated options.
bool connectionHas(const std::string &value, std::string_view option)
{
    // "keep-alive, Close" is cut into "keep-alive" and " Close", then trimmed and lowered, so
    // `option` must be given in lower case. Whole options are compared: "closed" does not match
    // "close".
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        if (lower(trim(std::string_view(value).substr(start, comma - start))) == option)
            return true;
        start = comma + 1;
    }
    return false;
}

} // namespace

HeadResult parseRequestHead(std::string_view bytes)
{
    // Kept from before the blank lines are skipped, so that the head's size counts them too and
    // the caller drops them with the head.
    const std::string_view all = bytes;
    // Blank lines before the request line are tolerated (a client's stray CRLF after a body).
    while (!bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) {
        // A CR must be followed by LF. A CR that is the last byte so far is let through, as its LF
        // may still be on the way.
        if (bytes.front() == '\r' && bytes.size() > 1 && bytes[1] != '\n')
            return bad("malformed request line");
        bytes.remove_prefix(1);
    }
    std::string_view rest = bytes;
    std::string_view line;
    if (!nextLine(rest, line))
        return {};

    HeadResult r;
    RequestHead &h = r.head;
    // Exactly two spaces are required. In "GET /a?x=1 HTTP/1.1" they are at 3 and 10, so the
    // target is the 6 characters from 4 on, and the path kept from it is "/a".
    const size_t sp1 = line.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        return bad("malformed request line");
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || hasControl(target))
        return bad("malformed request line");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return bad("only HTTP/1.0 and HTTP/1.1 are spoken", 505);
    h.method = std::string(method);
    h.path = std::string(target.substr(0, target.find('?')));

    for (;;) {
        if (!nextLine(rest, line))
            return {};
        if (line.empty())
            break;
        // A line starting with a blank would continue the header before it in the old folded form.
        // Readers that join it and readers that don't would see different headers.
        if (line.front() == ' ' || line.front() == '\t')
            return bad("folded header lines are not accepted");
        // The name must be a token right up to the colon, so "Host : x" is refused for the space,
        // and so is a line with an empty name.
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)))
            return bad("malformed header line");
        const std::string_view value = trim(line.substr(colon + 1));
        if (hasControl(value))
            return bad("control characters in a header");
        const std::string name = lower(line.substr(0, colon));
        // emplace leaves the first value in place when the name is already there. Repeats of other
        // headers are joined in order: "a" and then "b" become "a, b".
        if (!h.headers.emplace(name, std::string(value)).second) {
            // One request must mean one thing to every reader: two lengths, two hosts or two
            // framings could each be read differently by a proxy, a client library and us.
            if (name == "host" || name == "content-length" || name == "transfer-encoding")
                return bad("duplicate " + name + " header");
            h.headers[name] += ", " + std::string(value);
        }
    }
    h.size = all.size() - rest.size();

    const auto te = h.headers.find("transfer-encoding");
    const auto cl = h.headers.find("content-length");
    if (te != h.headers.end()) {
        if (cl != h.headers.end())
            return bad("both Content-Length and Transfer-Encoding");
        // The whole value has to be "chunked": a list such as "gzip, chunked" gets 501, because no
        // other coding is undone here.
        if (lower(te->second) != "chunked")
            return bad("unsupported transfer encoding", 501);
        h.framing = BodyFraming::Chunked;
    } else if (cl != h.headers.end()) {
        const std::string &v = cl->second;
        // Digits only, so signs, blanks and lists are refused. 18 digits stay below 10^18, which
        // fits in 64 bits, so stoull cannot overflow or throw.
        if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return bad("malformed Content-Length");
        h.contentLength = std::stoull(v);
        // A length of 0 is treated like no body at all, so Length framing means at least one byte
        // follows.
        h.framing = h.contentLength ? BodyFraming::Length : BodyFraming::None;
    }
    const auto conn = h.headers.find("connection");
    const std::string connection = conn == h.headers.end() ? std::string() : conn->second;
    // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 closes it unless asked to
    // keep it.
    h.keepAlive = version == "HTTP/1.1" ? !connectionHas(connection, "close")
                                        : connectionHas(connection, "keep-alive");
    const auto expect = h.headers.find("expect");
    h.expectsContinue = expect != h.headers.end() && lower(expect->second) == "100-continue";
    r.status = ParseStatus::Done;
    return r;
}

ChunkedResult decodeChunked(std::string_view bytes, size_t maxBody)
{
    // "5\r\nhello\r\n0\r\n\r\n" gives the body "hello" and consumed 15: 3 bytes of size line, 5 of
    // data, 2 of line end, 3 for the last chunk's line and 2 for the blank line.
    ChunkedResult r;
    const auto fail = [&r](std::string error, bool tooLarge = false) {
        r.status = ParseStatus::Bad;
        r.error = std::move(error);
        r.tooLarge = tooLarge;
        r.body.clear();
        return r;
    };
    std::string_view rest = bytes;
    std::string_view line;
    for (;;) {
        if (!nextLine(rest, line))
            return r;
        // A chunk extension after ';' is ignored: "1A;x=1" is a chunk of 26 bytes.
        const std::string_view size = trim(line.substr(0, line.find(';')));
        // At most 8 hex digits, so the number fits in 32 bits and stoul cannot throw.
        if (size.empty() || size.size() > 8
            || !std::all_of(size.begin(), size.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return fail("malformed chunk size");
        const size_t n = std::stoul(std::string(size), nullptr, 16);
        if (n == 0)
            break;
        // Checked on the announced size, before the data is waited for, so an oversized chunk is
        // refused as soon as its size line is in. A body of exactly maxBody bytes passes.
        if (r.body.size() + n > maxBody)
            return fail("request body too large", true);
        if (rest.size() < n)
            return r;
        r.body.append(rest.data(), n);
        rest.remove_prefix(n);
        // The data must be followed at once by a line end. Anything else means the announced size
        // and the data disagree.
        if (!nextLine(rest, line))
            return r;
        if (!line.empty())
            return fail("malformed chunk");
    }
    // Trailers, up to the blank line; nothing in them is used.
    for (;;) {
        if (!nextLine(rest, line))
            return r;
        if (line.empty())
            break;
    }
    r.status = ParseStatus::Done;
    r.consumed = bytes.size() - rest.size();
    return r;
}

} // namespace varnel::service
