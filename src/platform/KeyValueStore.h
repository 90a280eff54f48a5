#pragma once

#include <QByteArray>
#include <QString>

// The user's cloud key-value store, where the phone widget reads what the desktop publishes.
// Writes are fire-and-forget: the store's own errors are not observed.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    // Stores `value` as binary data under `key`, replacing what was there.
    virtual void setData(const QString &key, const QByteArray &value) = 0;
    // Asks the store to push pending writes soon.
    virtual void synchronize() = 0;
};
