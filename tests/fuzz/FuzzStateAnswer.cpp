// A state answer comes from whatever listens on the service's port; nothing in it may crash the
// parser, and a refused body leaves nothing half-filled behind.
#include "model/StateAnswer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const StateAnswer answer = parseStateAnswer(body);
    if (!answer.usable
        && (!answer.rows.isEmpty() || !answer.limits.isEmpty() || !answer.chats.isEmpty()
            || !answer.limitSnaps.isEmpty()))
        std::abort();
    return 0;
}
