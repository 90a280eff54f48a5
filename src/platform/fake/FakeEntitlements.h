#pragma once

#include "platform/Entitlements.h"

#include <QSet>
#include <QString>

// Answers true exactly for the entitlements a test grants.
class FakeEntitlements : public Entitlements {
public:
    explicit FakeEntitlements(QSet<QString> grant = {}) : granted(std::move(grant)) {}
    bool hasEntitlement(const QString &name) const override
    {
        ++queries;
        return granted.contains(name);
    }
    QSet<QString> granted;
    mutable int queries = 0;
};
