#pragma once

#include <QObject>

// One Varnel per user session. Starting it again, the closest thing here to clicking the Dock
// icon elsewhere, brings the running one's main window back instead of opening a second one.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when this process is the first and now answers later starts; false when another one
    // runs (it has been asked to come forward, and this process should end).
    virtual bool claim() = 0;

Q_SIGNALS:
    // A later start asked this one to come forward.
    void reopenRequested();
};
