/*
 * Writes a permission request into a banner as text and buttons, and reads a pressed button's key
 * back into an answer. No state is kept between the two steps, so the key carries everything: a
 * prefix for the kind, the request's id and, for a question, the chosen label. Both functions must
 * agree on that layout.
 */
#include "alerts/PermissionBanner.h"

namespace {

const QString kAllow = QStringLiteral("permission-allow:");
const QString kDeny = QStringLiteral("permission-deny:");
// Followed by the request's id (hex), a colon and the option's label.
const QString kChoose = QStringLiteral("question-answer:");

} // namespace

namespace PermissionBanner {

void offerAnswers(Banner &banner, const PermissionRequest &request)
{
    if (!request.questions.isEmpty()) {
        for (const ClaudeQuestion &q : request.questions) {
            banner.body += QLatin1Char('\n') + (q.header.isEmpty() ? q.question : q.header + QStringLiteral(": ") + q.question);
            for (const ClaudeQuestion::Option &o : q.options)
                banner.body += QStringLiteral("\n\u2022 ") + o.label
                               + (o.description.isEmpty() ? QString() : QStringLiteral(" \u2014 ") + o.description);
        }
        const ClaudeQuestion &only = request.questions.first();
        if (request.questions.size() == 1 && !only.multiSelect) {
            // Buttons the banner already had give way to the options; when this branch is skipped,
            // they stay as they were.
            banner.actions.clear();
            for (const ClaudeQuestion::Option &o : only.options)
                banner.actions.append({kChoose + request.id + QLatin1Char(':') + o.label, o.label});
        }
        return;
    }
    banner.body += QLatin1Char('\n') + request.text();
    banner.actions = {{kAllow + request.id, QStringLiteral("Consenti")},
                      {kDeny + request.id, QStringLiteral("Rifiuta")}};
}

std::optional<Answer> answerOf(const QString &key)
{
    for (const bool allow : {true, false}) {
        const QString &prefix = allow ? kAllow : kDeny;
        // The size check refuses a bare prefix, so the request id is never empty.
        if (key.startsWith(prefix) && key.size() > prefix.size())
            return Answer{key.mid(prefix.size()), allow, {}};
    }
    if (key.startsWith(kChoose)) {
        // The search starts past the prefix's own colon and ends at the first one after the id, so
        // a label may hold colons: "question-answer:a1:Yes: now" gives id "a1" and answer "Yes:
        // now". An empty id or label gives nothing.
        const int colon = key.indexOf(QLatin1Char(':'), kChoose.size());
        if (colon > kChoose.size() && colon + 1 < key.size())
            return Answer{key.mid(kChoose.size(), colon - kChoose.size()), true, {key.mid(colon + 1)}};
    }
    return std::nullopt;
}

} // namespace PermissionBanner
