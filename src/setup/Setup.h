#pragma once

#include "setup/SetupOutput.h"
#include "setup/SetupStatus.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QThread;

// Installs, updates, inspects and removes the local service by running the installer we carry in
// our resources under the user's Python 3. Every run happens on one private serial queue
// ("varnel.setup"), so a status run queued after an install sees the installed state; the results
// and every change of the observable members land on the main thread, in the order they were
// produced. Failures never throw: they come back as an Output with ok false and a text to show.
class Setup : public QObject {
    Q_OBJECT
public:
    using Output = SetupOutput;
    using StatusCompletion = std::function<void(const std::optional<SetupStatus> &)>;
    using OutputCompletion = std::function<void(const Output &)>;

    explicit Setup(QObject *parent = nullptr);
    ~Setup() override;

    // The one runner of the application, created on first use (on the main thread) and kept
    // until the application object goes.
    static Setup &shared();

    // Last status report; absent until a status run succeeds, and again after one fails.
    const std::optional<SetupStatus> &status() const { return m_status; }
    // An install or uninstall is in progress (not a lock: the views disable their buttons).
    bool busy() const { return m_busy; }
    // Outcome text of the last install or uninstall.
    const std::optional<QString> &message() const { return m_message; }
    // The last run that had a payload found no usable Python.
    bool pythonMissing() const { return m_pythonMissing; }

    // The payload folder ("payload" in the resources folder) when it holds installer/install.py.
    // Looked up afresh on every call.
    std::optional<QString> payload() const;
    bool available() const { return payload().has_value(); }
    // HOME of this process when set, else the home folder the system has for the user. The
    // installer runs with HOME set to it.
    QString home() const;

    // "status". Without a payload the completion runs at once, with no status, and `status`
    // stays as it is; otherwise `status` is replaced and then the completion runs.
    void refresh(StatusCompletion completion = {});
    // "install --dry-run": what an installation would change.
    void plan(OutputCompletion completion);
    // "install" and "uninstall": clear `message`, raise `busy`, run; then on the main thread set
    // `message`, queue a refresh, run the completion, and only then lower `busy`. A successful
    // install runs its status at once instead, and its message says whether the service answers.
    void install(OutputCompletion completion = {});
    void uninstall(OutputCompletion completion = {});
    // Asks the system to install what Python needs (Apple's command-line tools on macOS, the
    // python3 package through the software centre on Linux); returns at once.
    void installCommandLineTools();

    // A usable Python 3.9+ from the platform's usual places, or nothing. Blocks; setup queue only.
    static std::optional<QString> findPython();
    static bool commandLineToolsInstalled();

    // Test seams; each falls back to the real thing when unset.
    void setResourcesDir(std::optional<QString> dir) { m_resourcesDir = std::move(dir); }
    void setHome(std::optional<QString> home) { m_home = std::move(home); }
    // Replaces the platform's interpreter list outright (a bare name is looked up on PATH).
    void setPythonCandidates(std::optional<QStringList> candidates) { m_pythonCandidates = std::move(candidates); }

signals:
    void statusChanged();
    void busyChanged(bool busy);
    void messageChanged();
    void pythonMissingChanged(bool missing);

private:
    // Everything one run needs, taken on the main thread when it is queued.
    struct Run {
        std::optional<QString> resourcesDir;
        QString home;
        std::optional<QStringList> pythonCandidates;
        QStringList arguments;
    };

    std::optional<QString> resourcesDir() const;
    void enqueue(const QStringList &arguments, std::function<void(const Output &)> onMain,
                 std::function<void()> afterMain = {});
    // The same, and when the run succeeds the `followUp` run right after it, in the same turn of
    // the queue; `onMain` gets both outputs (the second absent when it did not run).
    using FollowedUp = std::function<void(const Output &, const std::optional<Output> &)>;
    void enqueue(const QStringList &arguments, const QStringList &followUp, FollowedUp onMain,
                 std::function<void()> afterMain);
    Output execute(const Run &run);
    // Before an install or uninstall: no message, busy from the next turn of the main loop.
    void beginChange();
    // On the main thread after an install or uninstall: the message, a refresh, the completion.
    void finishChange(const Output &output, const QString &message, const OutputCompletion &completion);

    void setStatus(const std::optional<SetupStatus> &status);
    void setBusy(bool busy);
    void setMessage(const std::optional<QString> &message);
    void setPythonMissing(bool missing);

    std::optional<SetupStatus> m_status;
    bool m_busy = false;
    std::optional<QString> m_message;
    bool m_pythonMissing = false;

    std::optional<QString> m_resourcesDir;
    std::optional<QString> m_home;
    std::optional<QStringList> m_pythonCandidates;

    // The serial queue: one thread with its own event loop runs the queued runs one by one.
    QThread *m_thread;
    QObject *m_queue;
};

// What the settings window says after a successful installation: that the service is active only
// when the status run that followed found it answering; otherwise how to start it.
QString installedMessage(const std::optional<SetupStatus> &status);

// The payload folder inside `resourcesDir` when it holds installer/install.py, as an absolute path.
std::optional<QString> payloadIn(const QString &resourcesDir);
