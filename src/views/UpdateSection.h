#pragma once

#include "views/SettingsForm.h"

#include <QDateTime>
#include <QLocale>

class QLabel;
class QProgressBar;
class QPushButton;
class UpdateChecker;

// "Aggiornamenti", the first section of the general settings: the running version, what the
// last check found, the buttons to check now and to download, and the daily automatic check.
// Holds nothing of its own; redraws whenever the checker announces a change.
class UpdateSection : public SettingsSection {
    Q_OBJECT
public:
    explicit UpdateSection(UpdateChecker &checker, QWidget *parent = nullptr);

    // "Ultimo controllo: " and the time of the last check in the user's locale, with the ".".
    static QString lastCheckText(const QDateTime &when, const QLocale &locale = QLocale());

    void sync();

private:
    UpdateChecker &m_up;
    QLabel *m_version;
    QWidget *m_notes;
    QPushButton *m_check;
    QPushButton *m_download;
    QProgressBar *m_progress;
    SwitchRow *m_auto;
    QLabel *m_message;
};
