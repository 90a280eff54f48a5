/*
 * Reads the JSON object of a status run into a SetupStatus through small typed readers that hand
 * back a fallback when a key is missing or mistyped. Reading cannot fail: an empty object gives
 * the struct's defaults, with jq not found. Setup uses the equality to signal only real changes,
 * so a new field belongs both in the comparison and in the reading.
 */
#include "setup/SetupStatus.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

namespace {

// Nothing is converted: 1 or "true" gives the fallback.
bool boolOr(const QJsonObject &json, const QString &key, bool fallback)
{
    const QJsonValue value = json.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

// JSON has only doubles; a count that is not a whole number in int range is not a count.
int intOr(const QJsonObject &json, const QString &key, int fallback)
{
    const QJsonValue value = json.value(key);
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined behaviour. 5.0 gives 5, while 4.5 and 3000000000 give the fallback.
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(number);
}

QString stringOr(const QJsonObject &json, const QString &key, const QString &fallback)
{
    const QJsonValue value = json.value(key);
    return value.isString() ? value.toString() : fallback;
}

} // namespace

bool SetupStatus::operator==(const SetupStatus &other) const
{
    return installed == other.installed && updateAvailable == other.updateAvailable
        && serviceReachable == other.serviceReachable && jqFound == other.jqFound
        && claudeFound == other.claudeFound && hooksRegistered == other.hooksRegistered
        && hooksExpected == other.hooksExpected && statusLine == other.statusLine
        && bundledHash == other.bundledHash;
}

SetupStatus setupStatusFromJson(const QJsonObject &json)
{
    // Supplies the fallbacks, so the default values are written only in the struct.
    const SetupStatus defaults;
    SetupStatus status;
    status.installed = boolOr(json, QStringLiteral("installed"), defaults.installed);
    status.updateAvailable = boolOr(json, QStringLiteral("updateAvailable"), defaults.updateAvailable);
    status.serviceReachable = boolOr(json, QStringLiteral("serviceReachable"), defaults.serviceReachable);
    // Any value but null means jq was found: the installer reports its path, or true.
    const QJsonValue jq = json.value(QStringLiteral("jq"));
    // A missing key reads as undefined, not as null, so both have to be tested.
    status.jqFound = !jq.isUndefined() && !jq.isNull();
    status.claudeFound = boolOr(json, QStringLiteral("claudeFound"), defaults.claudeFound);
    status.hooksRegistered = intOr(json, QStringLiteral("hooksRegistered"), defaults.hooksRegistered);
    status.hooksExpected = intOr(json, QStringLiteral("hooksExpected"), defaults.hooksExpected);
    status.statusLine = stringOr(json, QStringLiteral("statusLine"), defaults.statusLine);
    status.bundledHash = stringOr(json, QStringLiteral("bundledHash"), defaults.bundledHash);
    return status;
}
