#pragma once

#include "views/SettingsForm.h"

#include <QString>

#include <functional>

class Model;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class RemoteInstall;

// "Macchine": the other machines whose chats the dashboard shows, each an ssh destination with
// its state ("collegata", "non raggiungibile: …", "servizio non installato"), a button that
// installs the service there and one that removes it from the list; below them, a field to add
// one. The list and its states come from the local service's answer through the model; adding
// and removing go through the service too, which refuses what is not a plain ssh destination and
// says why.
class MachinesSection : public SettingsSection {
    Q_OBJECT
public:
    // `installer` shows which machine is being installed and how the last installation went;
    // `install` starts one (the shell runs it and reports it as the setup prompts do).
    MachinesSection(Model *model, RemoteInstall *installer, std::function<void(const QString &)> install,
                    QWidget *parent = nullptr);

signals:
    // New rows were made: the window gives them its look.
    void rebuilt();

private:
    void rebuild();
    void add();
    void remove(const QString &name);
    void showError(const QString &error);

    Model *m_model;
    RemoteInstall *m_installer;
    std::function<void(const QString &)> m_install;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QLabel *m_empty;
    QLineEdit *m_field;
    QPushButton *m_add;
    QLabel *m_error;
    QLabel *m_installMessage;
};
