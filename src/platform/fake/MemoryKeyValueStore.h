#pragma once

#include "platform/KeyValueStore.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// An in-memory key-value store that remembers every write, for tests of the publisher.
class MemoryKeyValueStore : public KeyValueStore {
public:
    void setData(const QString &key, const QByteArray &value) override
    {
        values.insert(key, value);
        writes.append({key, value});
    }
    void synchronize() override { ++syncs; }

    struct Write {
        QString key;
        QByteArray value;
    };
    QMap<QString, QByteArray> values;
    QList<Write> writes;
    int syncs = 0;
};
