#pragma once

#include "model/ChatLink.h"

#include <QString>

#include <functional>

// Brings the terminal pane or window a chat runs in to the front.
class ChatFocus {
public:
    virtual ~ChatFocus() = default;
    // Asynchronous. `done` is called once, on the calling thread: with an empty text when the
    // target was focused, else with a short note for the user (the target is gone, the terminal's
    // program is missing...). A target that is gone changes nothing on screen.
    virtual void focus(const FocusTarget &target, std::function<void(const QString &failure)> done) = 0;
};
