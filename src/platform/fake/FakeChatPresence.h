#pragma once

#include "platform/ChatPresence.h"

#include <QList>

// Keeps every question for the test to answer, in any order, whenever it likes.
class FakeChatPresence : public ChatPresence {
public:
    struct Question {
        FocusTarget target;
        std::function<void(bool)> answer;
    };
    void check(const FocusTarget &target, std::function<void(bool)> inFront) override
    {
        asked.append({target, std::move(inFront)});
    }
    QList<Question> asked;
};
