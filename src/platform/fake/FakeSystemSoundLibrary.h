#pragma once

#include "platform/SystemSoundLibrary.h"

#include <QMap>

// Sound names mapped to files the test made.
class FakeSystemSoundLibrary : public SystemSoundLibrary {
public:
    QStringList names() const override
    {
        ++listings;
        return sounds.keys();
    }
    QString path(const QString &name) const override { return sounds.value(name); }

    QMap<QString, QString> sounds; // name → file
    mutable int listings = 0;
};
