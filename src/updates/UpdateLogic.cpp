/*
 * Judges manifests and orders versions, keeping no state between calls. parse() takes the bytes
 * through size, JSON, version and link checks and refuses the whole manifest at the first failure,
 * whereas unusable notes are merely left out. parts() is the one reading of a version that both
 * parse() and isNewer() rely on, so a change there affects what is accepted as well as what counts
 * as newer.
 */
#include "updates/UpdateLogic.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <limits>

namespace UpdateLogic {

namespace {

// The decimal value of ASCII digits, or 0 when any digit is not ASCII or the value overflows.
qint64 readDigits(const QList<char32_t> &digits)
{
    qint64 value = 0;
    for (char32_t c : digits) {
        if (c < U'0' || c > U'9')
            return 0;
        const int digit = int(c - U'0');
        // Tests before multiplying, as signed overflow is undefined. From 922337203685477580, a
        // further 7 still fits and gives the largest qint64, while an 8 makes the result 0.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0;
        value = value * 10 + digit;
    }
    return value;
}

QString shortened(const QString &note)
{
    if (note.size() <= kMaxNoteChars)
        return note;
    qsizetype cut = kMaxNoteChars;
    // If the last kept unit is the first half of a surrogate pair, its second half would be cut
    // off, so the cut moves back to 239. The ellipsis comes on top of the limit.
    if (note.at(cut - 1).isHighSurrogate())
        --cut;
    return note.left(cut) + QChar(0x2026);
}

} // namespace

QList<qint64> parts(const QString &version)
{
    QList<qint64> out;
    // Empty pieces vanish instead of counting as 0: "1..2" reads as 1, 2.
    const QStringList pieces = version.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        QList<char32_t> digits;
        for (char32_t c : piece.toUcs4()) {
            // isNumber() accepts more than ASCII digits, and readDigits() then rejects the whole
            // piece: "v2" reads as 2, but "2½" as 0.
            if (QChar::isNumber(c))
                digits.append(c);
        }
        out.append(digits.isEmpty() ? 0 : readDigits(digits));
    }
    return out;
}

bool isNewer(const QString &a, const QString &than)
{
    const QList<qint64> mine = parts(a);
    const QList<qint64> theirs = parts(than);
    if (std::none_of(theirs.begin(), theirs.end(), [](qint64 p) { return p > 0; }))
        return false;
    const qsizetype count = std::max(mine.size(), theirs.size());
    // Missing components count as 0, so "1.2" and "1.2.0" are equal. The first difference decides,
    // by number and not by text: "1.10" is newer than "1.9" because 10 > 9.
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 x = mine.value(i, 0);
        const qint64 y = theirs.value(i, 0);
        if (x != y)
            return x > y;
    }
    return false;
}

bool isAllowedDownload(const QString &raw, const QStringList &hosts)
{
    static const QString scheme = QStringLiteral("https://");
    // The scheme is judged as written: QUrl would quietly lower-case it.
    if (!raw.startsWith(scheme))
        return false;
    // Browsers and QUrl disagree about backslashes and stray blanks inside an authority, so a
    // link holding any of them could show one host here and open another.
    for (QChar c : raw) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('\\'))
            return false;
    }
    const QUrl url(raw, QUrl::StrictMode);
    if (!url.isValid())
        return false;

    // The authority ends at the first slash, question mark or hash after the scheme, or at the end
    // of the text. From "host:8443/file?x" it is "host:8443", and the port is cut off below.
    qsizetype end = raw.size();
    for (QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = raw.indexOf(stop, scheme.size());
        if (at >= 0)
            end = std::min(end, at);
    }
    const QString authority = raw.mid(scheme.size(), end - scheme.size());
    // A download link has no business carrying a user name: "https://allowed@evil/" goes to evil.
    if (authority.contains(QLatin1Char('@')) || !url.userInfo().isEmpty())
        return false;
    QString host = authority;
    if (!host.startsWith(QLatin1Char('['))) {
        const qsizetype colon = host.indexOf(QLatin1Char(':'));
        if (colon >= 0)
            host.truncate(colon);
    }
    if (host.isEmpty() || !hosts.contains(host))
        return false;
    // What the browser will be given must name the same host that was just approved.
    return url.host() == host;
}

std::optional<UpdateInfo> parse(const QByteArray &bytes, const QStringList &hosts)
{
    // Checked here as well as in check(), so oversized input never reaches the JSON parser whoever
    // calls.
    if (bytes.size() > kMaxManifestBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject manifest = doc.object();

    const QJsonValue version = manifest.value(QStringLiteral("version"));
    if (!version.isString())
        return std::nullopt;
    const QString versionText = version.toString();
    if (versionText.isEmpty() || versionText.size() > kMaxVersionChars)
        return std::nullopt;
    const QList<qint64> components = parts(versionText);
    // Refuses texts such as "beta" or "0.0", which give no component above 0.
    if (std::none_of(components.begin(), components.end(), [](qint64 p) { return p > 0; }))
        return std::nullopt;

    const QJsonValue url = manifest.value(QStringLiteral("url"));
    if (!url.isString() || !isAllowedDownload(url.toString(), hosts))
        return std::nullopt;

    QStringList notes;
    const QJsonValue given = manifest.value(QStringLiteral("notes"));
    if (given.isArray()) {
        const QJsonArray entries = given.toArray();
        // One entry that is not a string discards all the notes, but the manifest itself still
        // stands.
        const bool allText = std::all_of(entries.begin(), entries.end(),
                                         [](const QJsonValue &v) { return v.isString(); });
        if (allText) {
            for (const QJsonValue &entry : entries) {
                const QString line = entry.toString().trimmed();
                if (line.isEmpty())
                    continue;
                notes.append(shortened(line));
                // Counted after blank lines are skipped, so they do not use up any of the eight
                // places.
                if (notes.size() == kMaxNotes)
                    break;
            }
        }
    }

    return UpdateInfo{versionText, QUrl(url.toString(), QUrl::StrictMode), notes};
}

} // namespace UpdateLogic
