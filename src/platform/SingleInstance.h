#pragma once

#include <QObject>
#include <QStringList>

// One Varnel per user session. Starting it again, the closest thing here to clicking the Dock
// icon elsewhere, brings the running one's main window back instead of opening a second one; a
// start given chat links (the desktop's handler for Varnel's own scheme) hands them over instead.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when this process is the first and now answers later starts; false when another one
    // runs: it has been handed `links` (or, with none, asked to come forward), and this process
    // should end.
    virtual bool claim(const QStringList &links = {}) = 0;

Q_SIGNALS:
    // A later start without links asked this one to come forward.
    void reopenRequested();
    // A later start handed over its links. Whoever is on the bus may send anything: the receiver
    // decides what of it is a link to open.
    void linksRequested(const QStringList &links);
};
