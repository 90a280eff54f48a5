#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The result of one installer run.
struct SetupOutput {
    // The installer said "ok": true.
    bool ok = false;
    // The installer's JSON object; empty when it gave none.
    QJsonObject json;
    // Empty on success, otherwise the text to show the user.
    QString text;

    // The planned changes of a dry run: json["changes"] when it is a list of strings, else empty.
    QStringList changes() const;
    // Warnings of a dry run or an installation, under the same rule.
    QStringList warnings() const;
    // json["error"] when it is a string ("no_python" for a missing interpreter), else empty.
    QString error() const;

    bool operator==(const SetupOutput &other) const
    {
        return ok == other.ok && json == other.json && text == other.text;
    }
};

// Turns what the installer printed into a result: standard output must be one JSON object whose
// "ok" is true; standard error only helps explain an answer that is not one.
SetupOutput setupOutputFromAnswer(const QByteArray &standardOutput, const QByteArray &standardError);

// A failure with no JSON answer behind it.
SetupOutput setupFailure(const QString &text);

// At most the first `count` characters (user-perceived, so a character is never cut in two) of
// `bytes` read as UTF-8; empty when the bytes are not UTF-8.
QString utf8Prefix(const QByteArray &bytes, int count);
