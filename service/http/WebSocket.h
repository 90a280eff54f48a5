#pragma once
// The little of WebSocket (RFC 6455) the service speaks: the handshake's accept key, and text
// frames of the small messages the dashboard page polls with. A shown page asks for the state
// every 2 s; over one open socket that costs the web engine a fraction of what a request of its
// own costs (no loader, no headers, no trip through the browser's main thread).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace varnel::service {

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key.
std::string webSocketAccept(std::string_view key);

enum class WsOpcode : uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

struct WsFrame {
    bool fin = false;
    WsOpcode opcode = WsOpcode::Text;
    std::string payload; // unmasked
    size_t size = 0;     // bytes the frame took from the input
};

enum class WsDecode { Incomplete, Ok, Bad };

// Decodes the client frame at the front of `in`. Bad: unmasked (a client must mask), reserved
// bits set, or a payload over `maxPayload` (never read, so a huge length costs nothing).
WsDecode decodeClientFrame(std::string_view in, size_t maxPayload, WsFrame &out);

// A whole (final, unmasked) server frame.
std::string serverFrame(WsOpcode opcode, std::string_view payload);

} // namespace varnel::service
