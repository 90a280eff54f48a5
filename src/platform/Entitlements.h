#pragma once

#include <QString>

// Whether the running application's code signature carries a named entitlement. Services that
// only work for a signed build (the cloud key-value store) ask this before doing anything.
class Entitlements {
public:
    virtual ~Entitlements() = default;
    // Any value counts; a failing query counts as false.
    virtual bool hasEntitlement(const QString &name) const = 0;
};
