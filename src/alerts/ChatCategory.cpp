/*
 * Reduces a chat's state text to one of five categories and gives each category its fixed word.
 */
#include "alerts/ChatCategory.h"

ChatCategory category(const ChatSnap &chat)
{
    if (chat.state == QLatin1String("closed"))
        return ChatCategory::Closed;
    // The state alone does not tell a choice from a turn to write: any ask other than "confirm",
    // an empty one included, gives Write.
    if (chat.state == QLatin1String("needs_you"))
        return chat.ask == QLatin1String("confirm") ? ChatCategory::Confirm : ChatCategory::Write;
    if (chat.state == QLatin1String("working") || chat.state == QLatin1String("waiting"))
        return ChatCategory::Busy;
    return ChatCategory::Done;
}

QString categoryText(ChatCategory c)
{
    switch (c) {
    case ChatCategory::Closed:
        return QStringLiteral("closed");
    case ChatCategory::Confirm:
        return QStringLiteral("confirm");
    case ChatCategory::Write:
        return QStringLiteral("write");
    case ChatCategory::Busy:
        return QStringLiteral("busy");
    case ChatCategory::Done:
        break;
    }
    return QStringLiteral("done");
}
