#pragma once
// Takes in a hook or status-line payload as it streams from Claude Code and keeps only a small,
// always decodable copy of it: top-level members whose values are short are kept, a long string
// is cut, and a long object or array (a tool's whole output) is skipped without being held. Text
// that cannot be decoded (a lone surrogate escape left where the client cut a string, bytes that
// are not UTF-8, raw control characters) is replaced, so one bad character never costs the event.
#include <cstddef>
#include <string>
#include <string_view>

namespace varnel::service {

class PayloadReducer {
public:
    // Values up to maxValueBytes are kept (strings beyond it are cut, anything else is dropped);
    // the kept text never grows beyond maxTotalBytes.
    explicit PayloadReducer(size_t maxValueBytes = 64 * 1024, size_t maxTotalBytes = 1024 * 1024)
        : maxValue_(maxValueBytes), maxTotal_(maxTotalBytes)
    {
    }

    void feed(std::string_view chunk);
    // The kept members as one JSON object; empty when the input is not one JSON object. With
    // `cutShort` (a writer that went silent mid-way) the members it completed are still kept.
    std::string finish(bool cutShort = false) const;

    // The whole reduction of a payload at hand.
    static std::string reduce(std::string_view payload);

private:
    enum class State { Start, Key, Colon, Value, Scalar, Container, After, End, Failed };

    void step(std::string_view s, size_t &i);
    void stringBytes(std::string_view s, size_t &i); // inside a string: up to and past its end
    void closeMember();

    size_t maxValue_, maxTotal_;
    State state_ = State::Start;
    std::string out_ = "{";
    std::string member_;      // `"key":value` so far
    std::string str_;         // the raw content of the string being read
    bool inString_ = false;
    bool escaped_ = false;    // the previous byte was a backslash
    bool stringIsKey_ = false;
    bool cut_ = false;        // the current string is being cut
    bool dropping_ = false;   // the current member is too long: skipped to its end
    int depth_ = 0;
};

// The content of a JSON string (between its quotes) made decodable: invalid escapes, lone
// surrogates and bytes that are not UTF-8 become U+FFFD, control characters are escaped. With
// `cut`, an escape or a UTF-8 sequence left incomplete at the end is dropped instead.
std::string repairJsonString(std::string_view raw, bool cut);

} // namespace varnel::service
