#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// One of Claude's multiple-choice questions (AskUserQuestion): its short header, the question,
// and 2 to 4 options, one or several of which answer it; a short text of the user's own does too.
struct ClaudeQuestion {
    struct Option {
        QString label, description;
        friend bool operator==(const Option &a, const Option &b)
        {
            return a.label == b.label && a.description == b.description;
        }
    };
    QString header, question;
    bool multiSelect = false;
    QList<Option> options;

    // Several choices travel as one text, comma-separated, as Claude Code takes them.
    static QString joined(const QStringList &labels) { return labels.join(QStringLiteral(", ")); }

    friend bool operator==(const ClaudeQuestion &a, const ClaudeQuestion &b)
    {
        return a.header == b.header && a.question == b.question && a.multiSelect == b.multiSelect
            && a.options == b.options;
    }
};

// The longest answer of the user's own words sent for a question.
constexpr int kMaxQuestionAnswer = 500;

// A permission dialog Claude Code shows while the user lets Varnel answer it: the tool and what
// it would do, as the local service reads them from the request. Only a one-time answer is ever
// offered ("Consenti" or "Rifiuta").
struct PermissionRequest {
    QString id; // names the request in the answer
    QString tool;
    QString command, description, file, diff, url, query, detail;
    // Claude's questions (tool "AskUserQuestion"): answered with one text each, in their order,
    // never with "Consenti" or "Rifiuta".
    QList<ClaudeQuestion> questions;

    // What the tool would act on, whole: the command, the file with its count of changed lines,
    // the address, the search, or the input of another tool.
    QString subject() const;
    // The tool and its subject, then the description when there is one, one per line.
    QString text() const;

    friend bool operator==(const PermissionRequest &a, const PermissionRequest &b);
    friend bool operator!=(const PermissionRequest &a, const PermissionRequest &b) { return !(a == b); }
};

// The chat's "permission" object of a state answer; nothing when absent or unusable.
std::optional<PermissionRequest> permissionRequestFrom(const QJsonValue &value);
