/*
 * Turns the installer's two output streams into a SetupOutput and reads typed values back out of
 * its JSON. setupOutputFromAnswer decides between success and failure, using setupFailure when
 * there is no JSON object to keep. The accessors give an empty value for a missing or mistyped
 * key, so callers need no checks of their own.
 */
#include "setup/SetupOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace {

QStringList stringList(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isArray())
        return {};
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array) {
        // One item of another type voids the whole list: ["a", 1] gives an empty list, not "a"
        // alone.
        if (!item.isString())
            return {};
        list.append(item.toString());
    }
    return list;
}

} // namespace

QStringList SetupOutput::changes() const
{
    return stringList(json, QStringLiteral("changes"));
}

QStringList SetupOutput::warnings() const
{
    return stringList(json, QStringLiteral("warnings"));
}

QString SetupOutput::error() const
{
    const QJsonValue value = json.value(QStringLiteral("error"));
    return value.isString() ? value.toString() : QString();
}

SetupOutput setupFailure(const QString &text)
{
    SetupOutput output;
    output.text = text;
    return output;
}

QString utf8Prefix(const QByteArray &bytes, int count)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // Each turn moves end past one grapheme. For "abc", a count of 2 gives "ab"; a count of 5 runs
    // out of boundaries and returns the whole text.
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = graphemes.toNextBoundary();
        if (next == -1)
            return text;
        end = next;
    }
    return text.left(end);
}

SetupOutput setupOutputFromAnswer(const QByteArray &standardOutput, const QByteArray &standardError)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(standardOutput, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return setupFailure(QStringLiteral("L'installer non ha risposto come previsto. ")
                            + utf8Prefix(standardError, 300));

    SetupOutput output;
    output.json = document.object();
    const QJsonValue ok = output.json.value(QStringLiteral("ok"));
    // Only a JSON true counts; 1, "true" or a missing key is a failure, which still keeps the JSON
    // for error() and warnings().
    if (ok.isBool() && ok.toBool()) {
        output.ok = true;
        return output;
    }
    const QJsonValue message = output.json.value(QStringLiteral("message"));
    output.text = message.isString() ? message.toString() : QStringLiteral("Errore dell'installer.");
    return output;
}
