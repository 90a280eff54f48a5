// The update manifest comes from the network. The parser never crashes, and whatever it accepts
// honours its promises: an https link on an allowed host, a bounded version and bounded notes.
// The same bytes, split in two, also feed the version ordering, which must be antisymmetric.
#include "updates/UpdateLogic.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QStringList hosts{QStringLiteral("varnel.app"), QStringLiteral("downloads.varnel.app")};

    if (const auto info = UpdateLogic::parse(bytes, hosts)) {
        if (info->url.scheme() != QStringLiteral("https") || !hosts.contains(info->url.host()))
            std::abort();
        if (info->version.isEmpty() || info->version.size() > UpdateLogic::kMaxVersionChars)
            std::abort();
        if (info->notes.size() > UpdateLogic::kMaxNotes)
            std::abort();
        for (const QString &note : info->notes)
            if (note.isEmpty() || note.size() > UpdateLogic::kMaxNoteChars + 1 /* the ellipsis of a cut note */
                || note != note.trimmed())
                std::abort();
    }

    const qsizetype cut = bytes.indexOf('\n');
    const QString a = QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut));
    const QString b = cut < 0 ? QString() : QString::fromUtf8(bytes.mid(cut + 1));
    const bool ab = UpdateLogic::isNewer(a, b);
    const bool ba = UpdateLogic::isNewer(b, a);
    if (ab && ba)
        std::abort();
    if (UpdateLogic::isNewer(a, a) || UpdateLogic::isNewer(b, b))
        std::abort();
    (void)UpdateLogic::parts(a);
    (void)UpdateLogic::isAllowedDownload(a, hosts);
    return 0;
}
