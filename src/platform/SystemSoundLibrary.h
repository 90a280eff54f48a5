#pragma once

#include <QString>
#include <QStringList>

// The sounds that come with the desktop, by name (file name without its extension).
class SystemSoundLibrary {
public:
    virtual ~SystemSoundLibrary() = default;
    // Every name, in ascending text order.
    virtual QStringList names() const = 0;
    // The file of the sound with that name; empty when there is none.
    virtual QString path(const QString &name) const = 0;
};
