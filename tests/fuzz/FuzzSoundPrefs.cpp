// Stored preferences may have been written by another edition or damaged on disk. Decoding never
// crashes, and whatever decodes survives a write and a read unchanged: otherwise a user's settings
// would drift every time the application saves them.
#include "alerts/SoundPrefs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray stored(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<SoundPrefs> decoded = SoundPrefs::fromJson(stored);
    const SoundPrefs loaded = SoundPrefs::load(stored);
    if (decoded ? loaded != *decoded : loaded != SoundPrefs{})
        std::abort();
    if (!decoded)
        return 0;
    const std::optional<QByteArray> written = decoded->toJson();
    if (!written)
        std::abort(); // decoded from JSON, so every number was finite
    const std::optional<SoundPrefs> again = SoundPrefs::fromJson(*written);
    if (!again || *again != *decoded)
        std::abort();
    return 0;
}
