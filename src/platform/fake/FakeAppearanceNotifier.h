#pragma once

#include "platform/AppearanceNotifier.h"

// Lets a test announce a change of the system's look.
class FakeAppearanceNotifier : public AppearanceNotifier {
    Q_OBJECT
public:
    using AppearanceNotifier::AppearanceNotifier;
    void announce() { Q_EMIT changed(); }
};
