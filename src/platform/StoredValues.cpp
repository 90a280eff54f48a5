/*
 * Reads settings values strictly by their stored type, giving nothing instead of a converted
 * guess.
 */
#include "platform/StoredValues.h"

std::optional<bool> storedBool(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    // The match is exact: "true" gives true, but "True" or "1" gives nothing.
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QDateTime> storedDate(const QVariant &value)
{
    if (value.typeId() != QMetaType::QDateTime)
        return std::nullopt;
    const QDateTime date = value.toDateTime();
    // A variant can have the date type and still hold a null date.
    if (!date.isValid())
        return std::nullopt;
    return date;
}
