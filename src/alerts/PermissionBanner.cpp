#include "alerts/PermissionBanner.h"

namespace {

const QString kAllow = QStringLiteral("permission-allow:");
const QString kDeny = QStringLiteral("permission-deny:");

} // namespace

namespace PermissionBanner {

void offerAnswers(Banner &banner, const PermissionRequest &request)
{
    banner.body += QLatin1Char('\n') + request.text();
    banner.actions = {{kAllow + request.id, QStringLiteral("Consenti")},
                      {kDeny + request.id, QStringLiteral("Rifiuta")}};
}

std::optional<std::pair<QString, bool>> answerOf(const QString &key)
{
    for (const bool allow : {true, false}) {
        const QString &prefix = allow ? kAllow : kDeny;
        if (key.startsWith(prefix) && key.size() > prefix.size())
            return std::make_pair(key.mid(prefix.size()), allow);
    }
    return std::nullopt;
}

} // namespace PermissionBanner
