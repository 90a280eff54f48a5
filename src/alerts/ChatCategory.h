#pragma once

#include "model/Snapshots.h"

#include <QString>

// The five words the transition detector compares a chat by. The service's state vocabulary is
// open-ended; everything it may add later counts as finished.
enum class ChatCategory {
    Closed,
    Confirm, // waits for a permission or a choice
    Write,   // the user's turn to write
    Busy,    // working or waiting on a tool
    Done,
};

ChatCategory category(const ChatSnap &chat);

// "closed", "confirm", "write", "busy" or "done".
QString categoryText(ChatCategory c);

inline bool isWaiting(ChatCategory c)
{
    return c == ChatCategory::Confirm || c == ChatCategory::Write;
}
