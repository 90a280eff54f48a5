#pragma once

#include "setup/SetupOutput.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QProcess;
class Setup;

// "Installa su questa macchina": puts the local service on another machine over ssh, so Claude
// Code there feeds a service of its own exactly as here. It checks that the machine's system and
// processor are the ones our service binary was built for, copies the payload (the service and
// the installer) into a folder of the remote user, runs the installer there under its Python 3
// and hands back the installer's own answer, read as the setup runner reads one. ssh runs from
// an argument list in batch mode, as the service runs it; the remote commands are fixed texts.
// One installation at a time.
class RemoteInstall : public QObject {
    Q_OBJECT
public:
    explicit RemoteInstall(Setup &setup, QObject *parent = nullptr);
    ~RemoteInstall() override;

    // The machine being installed now; empty when none.
    const QString &machine() const { return m_machine; }
    bool busy() const { return !m_machine.isEmpty(); }
    // Outcome of the last installation, for the settings window.
    const std::optional<QString> &message() const { return m_message; }

    // Installs on `destination` (a destination as the machines list holds it). `done` runs on
    // the main thread with the outcome; while one installation runs, another is refused at once.
    void install(const QString &destination, std::function<void(const SetupOutput &)> done);

signals:
    void changed();

private:
    void runSsh(const QStringList &remoteCommand, std::function<void(int exit, const QByteArray &out, const QByteArray &err)> then,
                QProcess *input = nullptr);
    void finish(const SetupOutput &output);

    Setup &m_setup;
    QString m_machine;
    std::optional<QString> m_message;
    std::function<void(const SetupOutput &)> m_done;
    std::vector<std::string> m_sshBase; // ssh and its options up to the remote command
};

// This copy's system and processor as `uname -s -m` words them ("Linux x86_64").
QString localSystem();
// Whether a machine whose `uname -s -m` says `remote` runs the binary built for `local`: same
// system, same processor under any of its names (aarch64 and arm64, x86_64 and amd64).
bool sameSystem(const QString &remote, const QString &local);
