#pragma once

#include "updates/UpdateInfo.h"

#include <QString>
#include <QStringList>

// One modal alert of the update checker, worded and ready to show.
struct UpdateAlert {
    enum class Kind { NewVersion, Failed, UpToDate };
    Kind kind = Kind::Failed;
    QString message;     // the bold first line
    QString informative; // the text below it
    QStringList buttons; // in order; the first is the default

    friend bool operator==(const UpdateAlert &a, const UpdateAlert &b)
    {
        return a.kind == b.kind && a.message == b.message && a.informative == b.informative
            && a.buttons == b.buttons;
    }
};

// Whoever shows the checker's alerts (the application shell, with a QMessageBox).
class UpdateAlerts {
public:
    virtual ~UpdateAlerts() = default;
    // Brings the application to the front, runs `alert` modally and answers the index of the
    // chosen button (0 for the first), or -1 when the alert was dismissed without one.
    virtual int run(const UpdateAlert &alert) = 0;
};

// "Disponibile Varnel <version>", with the notes and the install steps; "Scarica", "Più tardi".
UpdateAlert newVersionAlert(const UpdateInfo &info, const QString &current);
// The outcome of a manual check that found nothing new: failed or up to date; "OK".
UpdateAlert checkResultAlert(bool failed, const QString &current);
