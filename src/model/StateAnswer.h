#pragma once

#include "model/MachineStatus.h"
#include "model/Row.h"
#include "model/Snapshots.h"

#include <QByteArray>

// Everything one GET /api/state answer gives the application, parsed and sorted. Built off the
// main thread and handed over whole.
struct StateAnswer {
    bool usable = false;
    Rows rows;            // sorted by rank, ties in the service's order
    Limits limits;        // in answer order
    ChatSnaps chats;      // what the alert pipeline compares from poll to poll
    LimitSnaps limitSnaps;
    MachineStatuses machines; // the other machines the service watches
};

// Parses a state answer body. A body that is not a JSON object with a "sessions" array of objects
// gives an unusable answer with nothing in it; nothing here throws or asserts on bad input.
StateAnswer parseStateAnswer(const QByteArray &body);
