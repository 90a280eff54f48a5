#pragma once

#include "model/PermissionRequest.h"
#include "platform/NotificationCenter.h"

#include <optional>
#include <utility>

// A confirmation banner that can answer the chat's permission request: it says what Claude Code
// asks and carries "Consenti" and "Rifiuta" as the banner's buttons. Each button's key names the
// request it answers, so a press on an old banner never answers a newer request.
namespace PermissionBanner {

// Adds the request's text to the banner's body and the two buttons.
void offerAnswers(Banner &banner, const PermissionRequest &request);

// The request and the answer a button's key stands for; nothing for a key of another kind.
std::optional<std::pair<QString, bool>> answerOf(const QString &key);

} // namespace PermissionBanner
