#pragma once
// The rules of what a chat becomes: the state, the ask and the reason an event leads to, the
// title, the model's name, a turn that ends on a question, an API error's text. Free functions
// over plain values; the store (ChatStore.h) applies them.
#include "store/Chat.h"
#include "store/Event.h"

#include <string>

namespace varnel::service {

// Where an event leaves a chat: its state, what it waits for and why.
struct Observed {
    std::string state, ask, reason;
};

// The state, ask and reason event `e` leads chat `c` to. It also updates what the chat carries
// from one event to the next (the compaction's trigger, the last permission's tool, a title
// cleared by /clear).
Observed nextState(Chat &c, const Event &e);

// Whether the chat runs from a terminal or an IDE, by the entry point (`current` when unknown).
bool terminalFromHints(const Hints &h, bool current);

// Whether a prompt's source is the user (older versions send none).
bool isUserPrompt(const std::string &source);

// Takes Claude Code's own name for the chat as its title, when it gives one.
void takeClientTitle(Chat &c, const std::string &clientTitle);

// A short title from a prompt: whitespace collapsed, at most 60 characters; empty for slash
// commands and for prompts with no words.
std::string titleFromPrompt(const std::string &prompt);

// A model's name as people say it, from the id hooks carry: "claude-opus-4-1-20250805" gives
// "Opus 4.1"; an id of no known family is kept as it is.
std::string modelNameFromId(const std::string &id);

// Whether Claude's last words in a turn ask the user something: they end with a question mark.
bool endsWithQuestion(const std::string &message);

// The reason shown for a turn that ended on an API error.
std::string apiErrorReason(const std::string &error);

} // namespace varnel::service
