#include "http/EntityTag.h"

#include <cstdint>
#include <cstdio>

namespace varnel::service {

namespace {

// The opaque part of a tag, its quotes included: W/"x" and "x" compare equal when weak.
std::string_view opaque(std::string_view tag)
{
    if (tag.substr(0, 2) == "W/")
        tag.remove_prefix(2);
    return tag;
}

bool isSpace(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::string weakEntityTag(std::string_view content)
{
    // FNV-1a: nothing secret rides on it, it only has to tell answers apart, and it is the same
    // in every build.
    uint64_t h = 14695981039346656037ULL;
    for (const char c : content) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    char out[24];
    std::snprintf(out, sizeof out, "W/\"%016llx\"", static_cast<unsigned long long>(h));
    return out;
}

bool ifNoneMatchHits(std::string_view header, std::string_view tag)
{
    const std::string_view mine = opaque(tag);
    size_t i = 0;
    while (i < header.size()) {
        while (i < header.size() && (isSpace(header[i]) || header[i] == ','))
            ++i;
        if (i == header.size())
            break;
        if (header[i] == '*')
            return true;
        size_t start = i;
        if (header.substr(i, 2) == "W/")
            i += 2;
        if (i >= header.size() || header[i] != '"')
            return false;
        const size_t close = header.find('"', i + 1);
        if (close == std::string_view::npos)
            return false;
        if (opaque(header.substr(start, close + 1 - start)) == mine)
            return true;
        i = close + 1;
    }
    return false;
}

} // namespace varnel::service
