// Any local program can send the service's port any bytes. The first byte picks the path: the
// request head, or a chunked body. Whatever comes out must be self-consistent: a head is never
// longer than its input, a decoded body never longer than its cap or its input, and the payload
// reducer (fed the same bytes in two pieces) gives an object's text or nothing.
#include "commands/PayloadReducer.h"
#include "http/HttpRequestParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace varnel::service;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const HeadResult r = parseRequestHead(input);
        if (r.status == ParseStatus::Done && (r.head.size > input.size() || r.head.size == 0))
            std::abort();
        break;
    }
    case 1: {
        const ChunkedResult r = decodeChunked(input, 1024);
        if (r.status == ParseStatus::Done && (r.consumed > input.size() || r.body.size() > 1024))
            std::abort();
        break;
    }
    default: {
        PayloadReducer reducer(64, 4096);
        reducer.feed(input.substr(0, input.size() / 2));
        reducer.feed(input.substr(input.size() / 2));
        for (const bool cutShort : {false, true}) {
            const std::string out = reducer.finish(cutShort);
            if (!out.empty() && out.front() != '{')
                std::abort();
        }
        break;
    }
    }
    return 0;
}
