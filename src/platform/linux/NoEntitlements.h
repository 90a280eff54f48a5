#pragma once

#include "platform/Entitlements.h"

// Linux has no code-signature entitlements: every question answers false, so services that need
// one (the cloud publisher) stay off, as in an unsigned build.
class NoEntitlements : public Entitlements {
public:
    bool hasEntitlement(const QString &) const override { return false; }
};
