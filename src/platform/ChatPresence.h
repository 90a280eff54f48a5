#pragma once

#include "model/ChatLink.h"

#include <functional>

// Whether the user is looking at a chat right now: its pane or window is the one in front.
class ChatPresence {
public:
    virtual ~ChatPresence() = default;
    // Asynchronous. `inFront` is called once, on the calling thread, after check() returned,
    // within a short time. Any doubt (no window system that tells, a terminal that does not
    // answer in time, a target that is gone) answers false: an alert is never lost to a guess.
    virtual void check(const FocusTarget &target, std::function<void(bool inFront)> inFront) = 0;
};
