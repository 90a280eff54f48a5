#pragma once

#include "platform/SystemSoundLibrary.h"

#include <QStringList>

// The sounds of the freedesktop sound theme ("sounds/freedesktop/stereo" under the system's data
// folders). The names our alerts use by default come from the macOS set; each is answered with the
// theme sound closest in spirit, so a default alert is never silent here.
class FreedesktopSoundTheme : public SystemSoundLibrary {
public:
    explicit FreedesktopSoundTheme(QStringList folders = defaultFolders());

    // Every "sounds/freedesktop/stereo" folder under the generic data locations that exists.
    static QStringList defaultFolders();
    // The macOS sound names with a stand-in here, and what stands in.
    static QString standIn(const QString &name);

    QStringList names() const override;
    QString path(const QString &name) const override;

private:
    QString find(const QString &name) const;

    QStringList m_folders;
};
