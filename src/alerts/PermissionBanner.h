#pragma once

#include "model/PermissionRequest.h"
#include "platform/NotificationCenter.h"

#include <QStringList>

#include <optional>

// A confirmation banner that can answer the chat's permission request: it says what Claude Code
// asks and carries "Consenti" and "Rifiuta" as the banner's buttons. Each button's key names the
// request it answers, so a press on an old banner never answers a newer request. Claude's single
// question with one choice gets a button per option; several questions, or several choices,
// cannot be given with a banner's buttons: those show their text and are answered in the bar or
// the page.
namespace PermissionBanner {

struct Answer {
    QString requestId;
    bool allow = false;
    QStringList answers; // one text per question of Claude's
};

// Adds the request's text to the banner's body and its buttons.
void offerAnswers(Banner &banner, const PermissionRequest &request);

// The request and the answer a button's key stands for; nothing for a key of another kind.
std::optional<Answer> answerOf(const QString &key);

} // namespace PermissionBanner
