// Hook and status-line payloads come from Claude Code through stdin, and spool lines from a file
// any process of the user can write. The first byte picks the path: a raw hook or status payload
// reduced by the command and read back by the service, or a spool line read directly. Every event
// that comes out is applied to a store, which must then answer, persist and restore its chats.
#include "store/ChatStore.h"
#include "store/Event.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace varnel::service;

namespace {

void exercise(ChatStore &store, const Event &event, double now)
{
    store.apply(event);
    (void)store.state(now).dump();
    (void)store.limits(now).dump();
    if (const Chat *chat = store.find(event.sessionId)) {
        const auto record = ChatStore::toRecord(*chat);
        // What the service wrote it must read back, or the chat is lost at the next start.
        if (!ChatStore::fromRecord(record))
            std::abort();
    }
    (void)store.takeDirtyChats();
    (void)store.limitsRecord().dump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
    const double now = 1.7e9;
    ChatStore store;

    switch (data[0] % 3) {
    case 0:
    case 1: {
        const EventKind kind = data[0] % 3 == 0 ? EventKind::Hook : EventKind::Status;
        Hints hints;
        hints.termProgram = "vscode";
        hints.entrypoint = "cli";
        const std::string line = makeSpoolLine(kind, input, hints, now);
        if (line.empty())
            return 0;
        if (line.find('\n') != std::string::npos)
            std::abort(); // one event, one line: a newline would split it in the spool
        const auto event = parseSpoolLine(line);
        if (!event)
            std::abort(); // the command spooled something the service cannot read
        exercise(store, *event, now);
        break;
    }
    default: {
        // Several spool lines, applied in order, as after a restart.
        size_t start = 0;
        while (start <= input.size()) {
            size_t end = input.find('\n', start);
            if (end == std::string_view::npos)
                end = input.size();
            if (const auto event = parseSpoolLine(input.substr(start, end - start)))
                exercise(store, *event, now);
            start = end + 1;
        }
        (void)store.purge(now + 15 * 86400);
        break;
    }
    }
    (void)cutUtf8(input, 17);
    return 0;
}
