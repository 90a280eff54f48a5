/*
 * Copies one JSON object member by member, dropping members that are too large and repairing
 * strings so that they can be parsed again. feed() takes the text in pieces and step() moves a
 * state machine through it: key, colon, value, then a comma or the closing brace. The member being
 * read is built in member_, its current string in str_, and closeMember() moves it to out_ only
 * once it is complete. Because this state lives between calls, a piece may end anywhere, even
 * inside an escape.
 */
#include "commands/PayloadReducer.h"

#include "Hex.h"

#include <cstdint>

namespace varnel::service {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The code unit of "\uXXXX" at raw[i] (which is the backslash), or -1.
long unitAt(std::string_view raw, size_t i)
{
    if (i + 6 > raw.size() || raw[i] != '\\' || raw[i + 1] != 'u')
        return -1;
    long v = 0;
    for (size_t k = i + 2; k < i + 6; ++k) {
        const int h = hexValue(raw[k]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

// Length of the valid UTF-8 sequence at raw[i], 0 when it is not one, -1 when it is cut short.
int utf8Length(std::string_view raw, size_t i)
{
    const auto b = [&](size_t k) { return static_cast<unsigned char>(raw[k]); };
    const unsigned char c = b(i);
    int len;
    unsigned char lo = 0x80, hi = 0xBF; // the allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // The narrower second-byte ranges refuse overlong forms after E0 and F0, and code points
        // above U+10FFFF after F4.
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F; // no UTF-16 surrogates in UTF-8
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    for (int k = 1; k < len; ++k) {
        // Reached only while the bytes so far fit: E2 82 at the end gives -1, but E2 28 gives 0.
        if (i + static_cast<size_t>(k) >= raw.size())
            return -1;
        const unsigned char x = b(i + static_cast<size_t>(k));
        if (k == 1 ? (x < lo || x > hi) : (x < 0x80 || x > 0xBF))
            return 0;
    }
    return len;
}

const char kReplacement[] = "\\ufffd";

} // namespace

std::string repairJsonString(std::string_view raw, bool cut)
{
    std::string out;
    out.reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        const char c = raw[i];
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            if (i + 1 >= raw.size())
                break; // a lone backslash at the end of a cut string
            const char e = raw[i + 1];
            if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
                out.append(raw, i, 2);
                i += 2;
                continue;
            }
            if (e != 'u') {
                out += kReplacement;
                i += 2;
                continue;
            }
            const long unit = unitAt(raw, i);
            if (unit < 0) {
                if (cut && i + 6 > raw.size())
                    break;
                out += kReplacement;
                i += 2;
                continue;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const long low = unitAt(raw, i + 6);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    out.append(raw, i, 12);
                    i += 12;
                    continue;
                }
                if (cut && i + 12 > raw.size())
                    break; // its low half may have been cut off
                out += kReplacement;
                i += 6;
                continue;
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                out += kReplacement;
            else
                out.append(raw, i, 6);
            i += 6;
            continue;
        }
        if (u < 0x20 || u == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 15];
            ++i;
            continue;
        }
        if (u < 0x80) {
            out += c;
            ++i;
            continue;
        }
        const int len = utf8Length(raw, i);
        if (len > 0) {
            out.append(raw, i, static_cast<size_t>(len));
            i += static_cast<size_t>(len);
            continue;
        }
        if (len < 0 && cut)
            break;
        // Moves on by one byte, so a good character right after a bad lead byte is not lost.
        out += kReplacement;
        ++i;
    }
    return out;
}

void PayloadReducer::feed(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && state_ != State::Failed)
        step(s, i);
}

void PayloadReducer::stringBytes(std::string_view s, size_t &i)
{
    // The run up to the next quote or backslash goes in one piece.
    while (i < s.size()) {
        // The character after a backslash is taken without looking at it, so \" does not end the
        // string. The flag is a member because the backslash may be the last byte of a piece.
        if (escaped_) {
            escaped_ = false;
            if (!dropping_ && !cut_)
                str_ += s[i];
            ++i;
            continue;
        }
        size_t end = i;
        while (end < s.size() && s[end] != '"' && s[end] != '\\')
            ++end;
        if (!dropping_ && !cut_)
            str_.append(s, i, end - i);
        i = end;
        if (!dropping_ && !cut_ && str_.size() > maxValue_) {
            if (depth_ == 0 && !stringIsKey_) {
                // May split an escape or a UTF-8 character; cut_ makes repairJsonString drop the
                // broken tail.
                str_.resize(maxValue_);
                cut_ = true; // a long top-level text is kept in part
            } else {
                dropping_ = true; // anything else that long is not for us
            }
        }
        if (i == s.size())
            return;
        if (s[i] == '\\') {
            escaped_ = true;
            if (!dropping_ && !cut_)
                str_ += '\\';
            ++i;
            continue;
        }
        ++i; // the closing quote
        inString_ = false;
        if (!dropping_) {
            member_ += '"';
            member_ += repairJsonString(str_, cut_);
            member_ += '"';
        }
        str_.clear();
        cut_ = false;
        return;
    }
}

void PayloadReducer::closeMember()
{
    // The 2 leaves room for a comma and for the brace that finish() adds. A member that does not
    // fit is skipped whole, and a smaller one after it may still get in.
    if (!dropping_ && out_.size() + member_.size() + 2 <= maxTotal_) {
        if (out_.size() > 1)
            out_ += ',';
        out_ += member_;
    }
    member_.clear();
    dropping_ = false;
    state_ = State::After;
}

void PayloadReducer::step(std::string_view s, size_t &i)
{
    // Inside a string, braces, commas and colons are plain text, so this comes before the state is
    // looked at.
    if (inString_) {
        stringBytes(s, i);
        if (!inString_) {
            if (stringIsKey_)
                state_ = State::Colon;
            else if (depth_ == 0)
                closeMember();
            else if (member_.size() > maxValue_)
                dropping_ = true;
        }
        return;
    }
    const char c = s[i];
    switch (state_) {
    case State::Start:
        if (!isSpace(c))
            state_ = c == '{' ? State::Key : State::Failed;
        ++i;
        return;
    case State::Key:
        if (isSpace(c)) {
            ++i;
        } else if (c == '"') {
            member_.clear();
            inString_ = true;
            stringIsKey_ = true;
            ++i;
        } else if (c == '}' && out_.size() == 1) {
            state_ = State::End;
            ++i;
        } else {
            state_ = State::Failed;
        }
        return;
    case State::Colon:
        if (c == ':') {
            member_ += ':';
            state_ = State::Value;
        } else if (!isSpace(c)) {
            state_ = State::Failed;
        }
        ++i;
        return;
    case State::Value:
        if (isSpace(c)) {
            ++i;
        } else if (c == '"') {
            inString_ = true;
            stringIsKey_ = false;
            ++i;
        } else if (c == '{' || c == '[') {
            member_ += c;
            depth_ = 1;
            state_ = State::Container;
            ++i;
        } else if (c == '}' || c == ']' || c == ',' || c == ':') {
            state_ = State::Failed;
        } else {
            // The index stays put, so Scalar reads this first character again and stores it.
            state_ = State::Scalar;
        }
        return;
    case State::Scalar:
        if (isSpace(c) || c == ',' || c == '}') {
            closeMember(); // the delimiter is read again in After
            return;
        }
        if (member_.size() < maxValue_)
            member_ += c;
        else
            dropping_ = true;
        ++i;
        return;
    case State::Container:
        if (c == '"') {
            inString_ = true; // its text is added whole when it ends
            stringIsKey_ = false;
        } else {
            if (c == '{' || c == '[')
                ++depth_;
            else if (c == '}' || c == ']')
                --depth_;
            if (!dropping_) {
                member_ += c;
                if (member_.size() > maxValue_)
                    dropping_ = true;
            }
        }
        ++i;
        if (depth_ == 0)
            closeMember();
        return;
    case State::After:
        if (c == ',')
            state_ = State::Key;
        else if (c == '}')
            state_ = State::End;
        else if (!isSpace(c))
            state_ = State::Failed;
        ++i;
        return;
    case State::End:
        if (!isSpace(c))
            state_ = State::Failed;
        ++i;
        return;
    case State::Failed:
        i = s.size();
        return;
    }
}

// Gives an empty string for input that failed or never began. With cutShort, only closed members
// count: {"a":1,"b":"xy gives {"a":1}, and a number still waiting for its delimiter is left out,
// as more digits might have followed.
std::string PayloadReducer::finish(bool cutShort) const
{
    if (state_ == State::End || (cutShort && state_ != State::Failed && state_ != State::Start))
        return out_ + "}";
    return {};
}

std::string PayloadReducer::reduce(std::string_view payload)
{
    PayloadReducer r;
    r.feed(payload);
    return r.finish();
}

} // namespace varnel::service
