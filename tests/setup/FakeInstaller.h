#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A resources folder whose payload holds a scriptable stand-in for the installer, in a private
// temporary folder. The stand-in is a real Python script run by the real runner: it logs every
// call (arguments, HOME) and prints, for each command line, what the test told it to.
class FakeInstaller {
public:
    FakeInstaller();

    QString root() const { return m_dir.path(); }
    QString resourcesDir() const;
    QString payloadDir() const;

    // What the stand-in prints for `command` ("status", "install --dry-run", "install",
    // "uninstall"); `exitCode` is its exit status. `stderrRepeat` copies of `standardError` go to
    // standard error before anything is printed on standard output.
    void answer(const QString &command, const QByteArray &standardOutput, const QByteArray &standardError = {},
                int exitCode = 0, int stderrRepeat = 1);
    void answerJson(const QString &command, const QJsonObject &json);

    struct Call {
        QStringList arguments; // after the script's own path
        QString script;        // the script path the runner passed
        QString home;          // HOME as the installer saw it
    };
    QList<Call> calls() const;
    // Each call's command: its arguments before "--payload", joined with spaces.
    QStringList commands() const;

    // Removes installer/install.py (the payload folder stays).
    void removeInstaller();

    // Writes an executable shell script `name` under root()/`folder` and answers its path.
    QString writeScript(const QString &folder, const QString &name, const QByteArray &body) const;
    // An interpreter that runs the real Python but reports itself as 3.8.
    QString writePython38(const QString &folder) const;
    // A program that appends its arguments (one line, NUL-free, space-joined) to root()/<name>.log.
    QString writeRecorder(const QString &folder, const QString &name) const;
    QStringList recorded(const QString &name) const;

private:
    void writeScenario() const;

    QTemporaryDir m_dir;
    QJsonObject m_scenario;
};

// The real python3 this machine has, for tests that need a known-good interpreter.
QString realPython();
