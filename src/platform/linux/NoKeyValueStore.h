#pragma once

#include "platform/KeyValueStore.h"

// There is no cloud key-value store on Linux. Nothing reaches this store in practice, since the
// publisher is off without the entitlement; it exists so the publisher always has a store to hold.
class NoKeyValueStore : public KeyValueStore {
public:
    void setData(const QString &, const QByteArray &) override {}
    void synchronize() override {}
};
