/*
 * The byte-level side of WebSocket: the accept value for the handshake, and single frames decoded
 * from the client and encoded for it. The functions keep no state and do no I/O. SocketSession
 * calls webSocketAccept once, then runs decodeClientFrame on its input buffer, erasing a frame's
 * size after each Ok, and sends what serverFrame builds. SHA-1 and base64 are here only for the
 * handshake.
 */
#include "http/WebSocket.h"

#include <array>

namespace varnel::service {

namespace {

// n must be from 1 to 31, as a shift by 32 is undefined; the callers use 1, 5 and 30.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// SHA-1, which the handshake prescribes; it protects nothing here beyond that.
std::array<uint8_t, 20> sha1(std::string_view data)
{
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string msg(data);
    // Taken before the padding, since the trailer must hold the length of the data alone.
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
    msg += static_cast<char>(0x80);
    // Zeros fill up to 8 bytes short of a block, where the length goes. With 60 bytes of data the
    // 0x80 makes 61, past 56, so the padding runs to 120 and the length ends a second block at
    // 128.
    while (msg.size() % 64 != 56)
        msg += '\0';
    for (int i = 7; i >= 0; --i)
        msg += static_cast<char>((bits >> (i * 8)) & 0xFF);
    for (size_t block = 0; block < msg.size(); block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto *p = reinterpret_cast<const uint8_t *>(msg.data() + block + static_cast<size_t>(i) * 4);
            w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        }
        // Stretches the block's 16 big-endian words to the 80 the rounds use.
        for (int i = 16; i < 80; ++i)
            w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        // Added to the old state rather than replacing it, so each block depends on those before
        // it.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<uint8_t, 20> out {};
    // Words are written high byte first: byte 5 is h[1] >> 16.
    for (size_t i = 0; i < 20; ++i)
        out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

std::string base64(const uint8_t *data, size_t n)
{
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        // Missing bytes count as zero and their characters become '='. The 20 bytes of a digest
        // give 28 characters, the last one '='.
        const uint32_t v = (uint32_t(data[i]) << 16) | (i + 1 < n ? uint32_t(data[i + 1]) << 8 : 0)
                           | (i + 2 < n ? data[i + 2] : 0);
        out += abc[(v >> 18) & 63];
        out += abc[(v >> 12) & 63];
        out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
        out += i + 2 < n ? abc[v & 63] : '=';
    }
    return out;
}

} // namespace

std::string webSocketAccept(std::string_view key)
{
    const auto digest = sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return base64(digest.data(), digest.size());
}

WsDecode decodeClientFrame(std::string_view in, size_t maxPayload, WsFrame &out)
{
    if (in.size() < 2)
        return WsDecode::Incomplete;
    const auto byte = [&in](size_t i) { return static_cast<uint8_t>(in[i]); };
    // The reserved bits belong to extensions, and the handshake agrees to none. A client must also
    // mask its frames, so one without the mask bit is refused.
    if ((byte(0) & 0x70) != 0 || (byte(1) & 0x80) == 0)
        return WsDecode::Bad;
    uint64_t length = byte(1) & 0x7F;
    size_t at = 2;
    // Lengths up to 125 are in the second byte itself. 126 says that 2 length bytes follow and 127
    // that 8 do, high byte first: 01 00 is 256.
    if (length >= 126) {
        const size_t bytes = length == 126 ? 2 : 8;
        if (in.size() < at + bytes)
            return WsDecode::Incomplete;
        length = 0;
        for (size_t i = 0; i < bytes; ++i)
            length = (length << 8) | byte(at + i);
        at += bytes;
    }
    // Comes before the sum below, so a huge announced length can neither wrap it nor make the
    // caller wait for such a payload.
    if (length > maxPayload)
        return WsDecode::Bad;
    if (in.size() < at + 4 + length)
        return WsDecode::Incomplete;
    const size_t mask = at;
    at += 4;
    out.fin = (byte(0) & 0x80) != 0;
    // Not checked against the known opcodes: the caller must handle other values, as readFrames
    // does by closing.
    out.opcode = static_cast<WsOpcode>(byte(0) & 0x0F);
    out.payload.resize(length);
    // Byte i is XORed with mask byte i % 4. For a 5-byte text the frame is 2 + 4 + 5 = 11 bytes,
    // which becomes `size`.
    for (size_t i = 0; i < length; ++i)
        out.payload[i] = static_cast<char>(byte(at + i) ^ byte(mask + i % 4));
    out.size = at + length;
    return WsDecode::Ok;
}

std::string serverFrame(WsOpcode opcode, std::string_view payload)
{
    std::string out;
    // The top bit marks a final frame, so each message goes out whole. Server frames carry no
    // mask.
    out += static_cast<char>(0x80 | static_cast<uint8_t>(opcode));
    const uint64_t n = payload.size();
    // The shortest length form is used: 125 fits in one byte, 300 becomes 126, 0x01, 0x2C, and
    // 65536 takes 127 and 8 bytes.
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int i = 7; i >= 0; --i)
            out += static_cast<char>((n >> (i * 8)) & 0xFF);
    }
    out += payload;
    return out;
}

} // namespace varnel::service
