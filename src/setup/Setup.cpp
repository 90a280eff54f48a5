/*
 * Runs the Python installer as a child process on a private thread and brings the results back to
 * the thread that owns the Setup object. A public call takes a snapshot of paths and arguments,
 * enqueue posts it to m_queue, execute blocks there until the process ends, and queued calls then
 * update the observable members, which signal only when a value really changes. Those members have
 * no lock: code running on the queue has to post its changes to the owner's thread, as execute
 * does, and never write them directly.
 */
#include "setup/Setup.h"

#include "setup/PythonDiscovery.h"
#include "setup/ResourcesFolder.h"
#include "setup/SetupTexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

const QString kInstallerPath = QStringLiteral("installer/install.py");

// The account database is asked first because QDir::homePath() itself follows HOME on Unix, and
// home() comes here only when HOME is empty. A missing entry, or one with an empty folder, falls
// through to it.
QString systemHome()
{
#ifdef Q_OS_UNIX
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
#endif
    return QDir::homePath();
}

} // namespace

// Tests the script and not just the folder, so a payload folder without it counts as absent. For
// /opt/x it looks for /opt/x/payload/installer/install.py and returns /opt/x/payload.
std::optional<QString> payloadIn(const QString &resourcesDir)
{
    const QString payload = QDir(resourcesDir).absoluteFilePath(QStringLiteral("payload"));
    if (!QFileInfo(QDir(payload).filePath(kInstallerPath)).isFile())
        return std::nullopt;
    return QDir::cleanPath(payload);
}

Setup::Setup(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_queue(new QObject)
{
    m_thread->setObjectName(QStringLiteral("varnel.setup"));
    // Calls posted to m_queue now run in the thread's event loop, one at a time. It was created
    // without a parent because Qt refuses to move an object that has one.
    m_queue->moveToThread(m_thread);
    m_thread->start();
}

Setup::~Setup()
{
    // A run in progress is finished, not cut short: an installer stopped halfway could leave
    // Claude Code's settings half written. Runs still waiting are dropped.
    m_thread->quit();
    m_thread->wait();
    // The thread has ended by now, so nothing can be running on m_queue and deleting it from this
    // thread is allowed.
    delete m_queue;
    delete m_thread;
}

Setup &Setup::shared()
{
    // QPointer becomes null when the application object deletes its child, so a dangling instance
    // is never returned.
    static QPointer<Setup> instance;
    if (!instance)
        instance = new Setup(QCoreApplication::instance());
    return *instance;
}

std::optional<QString> Setup::resourcesDir() const
{
    return m_resourcesDir ? m_resourcesDir : applicationResourcesDir();
}

std::optional<QString> Setup::payload() const
{
    const std::optional<QString> dir = resourcesDir();
    if (!dir)
        return std::nullopt;
    return payloadIn(*dir);
}

QString Setup::home() const
{
    if (m_home)
        return *m_home;
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? systemHome() : home;
}

std::optional<QString> Setup::findPython()
{
    return PythonDiscovery::findPython();
}

bool Setup::commandLineToolsInstalled()
{
    return PythonDiscovery::commandLineToolsInstalled();
}

void Setup::installCommandLineTools()
{
    PythonDiscovery::installCommandLineTools();
}

void Setup::enqueue(const QStringList &arguments, std::function<void(const Output &)> onMain,
                    std::function<void()> afterMain)
{
    // The empty follow-up means that a second output never exists here, so the wrapper drops that
    // argument.
    enqueue(arguments, {}, [onMain = std::move(onMain)](const Output &output, const std::optional<Output> &) {
        onMain(output);
    }, std::move(afterMain));
}

void Setup::enqueue(const QStringList &arguments, const QStringList &followUp, FollowedUp onMain,
                    std::function<void()> afterMain)
{
    // Taken now, so a later change of HOME or of the test seams does not reach a run already
    // waiting.
    Run run{resourcesDir(), home(), m_pythonCandidates, arguments};
    // `this` outlives every queued run: the destructor waits for the queue's thread.
    QMetaObject::invokeMethod(
        m_queue,
        [this, run = std::move(run), followUp, onMain = std::move(onMain), afterMain = std::move(afterMain)] {
            const Output output = execute(run);
            std::optional<Output> next;
            // Runs before any other queued run can slip in, with the same folders and interpreters
            // as the first. After a failed first run it is skipped and next stays empty.
            if (output.ok && !followUp.isEmpty())
                next = execute(Run{run.resourcesDir, run.home, run.pythonCandidates, followUp});
            // Both posts go to the same receiver and are delivered in posting order: onMain first,
            // then afterMain.
            QMetaObject::invokeMethod(this, [onMain, output, next] { onMain(output, next); }, Qt::QueuedConnection);
            if (afterMain)
                QMetaObject::invokeMethod(this, afterMain, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// On the setup queue.
Setup::Output Setup::execute(const Run &run)
{
    // Looked up again when the run starts, since the folder may have changed while it waited.
    // Returning here leaves pythonMissing as it was, because no search took place.
    const std::optional<QString> payload = run.resourcesDir ? payloadIn(*run.resourcesDir) : std::nullopt;
    if (!payload)
        return setupFailure(QStringLiteral("Questa copia dell'app non contiene l'installer."));

    const std::optional<QString> python = run.pythonCandidates
        ? PythonDiscovery::findPython(*run.pythonCandidates)
        : PythonDiscovery::findPython();
    const bool missing = !python;
    // Posted ahead of the run's results, so pythonMissing() is already up to date when onMain is
    // called.
    QMetaObject::invokeMethod(this, [this, missing] { setPythonMissing(missing); }, Qt::QueuedConnection);
    if (!python) {
        Output output = setupFailure(platformText(SetupTexts::noPython));
        // The text is for the user; this key lets a caller recognise the case through error().
        output.json.insert(QStringLiteral("error"), QStringLiteral("no_python"));
        return output;
    }

    QProcess process;
    process.setProgram(*python);
    // A dry run, for example, becomes: install.py install --dry-run --payload /opt/x/payload.
    process.setArguments(QStringList{QDir(*payload).filePath(kInstallerPath)} + run.arguments
                         + QStringList{QStringLiteral("--payload"), *payload});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), run.home);
    process.setProcessEnvironment(environment);
    // The installer never reads input; a pipe left open would only let a stray read() hang it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // -1 means no time limit. The wait blocks only the setup thread, so the main loop keeps
    // running meanwhile.
    if (!process.waitForStarted(-1))
        return setupFailure(QStringLiteral("Non riesco ad avviare l'installer: ") + process.errorString());
    // While waiting, QProcess keeps reading both pipes into its own buffers, so a chatty installer
    // never blocks on a full pipe. The exit status says nothing the JSON does not.
    process.waitForFinished(-1);
    // An installer that dies before printing its JSON ends up here as a failure that quotes the
    // start of its standard error.
    return setupOutputFromAnswer(process.readAllStandardOutput(), process.readAllStandardError());
}

void Setup::refresh(StatusCompletion completion)
{
    if (!available()) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    enqueue({QStringLiteral("status")}, [this, completion = std::move(completion)](const Output &output) {
        std::optional<SetupStatus> status;
        if (output.ok)
            status = setupStatusFromJson(output.json);
        // A failed run arrives here with no status and clears the earlier report. This precedes
        // the completion, so status() already agrees with what the completion receives.
        setStatus(status);
        if (completion)
            completion(status);
    });
}

void Setup::plan(OutputCompletion completion)
{
    // Leaves busy and message alone: a dry run reports only through its completion.
    enqueue({QStringLiteral("install"), QStringLiteral("--dry-run")},
            [completion = std::move(completion)](const Output &output) {
                if (completion)
                    completion(output);
            });
}

void Setup::beginChange()
{
    setMessage(std::nullopt);
    // Posted, so busyChanged comes after install or uninstall has returned. It is posted before
    // the run is queued and therefore lands ahead of the setBusy(false) that closes the change.
    QMetaObject::invokeMethod(this, [this] { setBusy(true); }, Qt::QueuedConnection);
}

void Setup::install(OutputCompletion completion)
{
    beginChange();
    // A successful installation is followed at once, on the queue, by its status run: whether the
    // service answers decides what the message may say.
    enqueue(
        {QStringLiteral("install")}, {QStringLiteral("status")},
        [this, completion = std::move(completion)](const Output &output, const std::optional<Output> &statusRun) {
            // No second output means that the installation failed, so the installer's text becomes
            // the message and finishChange queues a status run of its own.
            if (!statusRun) {
                finishChange(output, output.text, completion);
                return;
            }
            // The installation has succeeded even if this status run fails; status then stays
            // empty and installedMessage reports a service that does not respond.
            std::optional<SetupStatus> status;
            if (statusRun->ok)
                status = setupStatusFromJson(statusRun->json);
            setStatus(status);
            setMessage(installedMessage(status));
            if (completion)
                completion(output);
        },
        [this] { setBusy(false); });
}

void Setup::uninstall(OutputCompletion completion)
{
    beginChange();
    enqueue(
        {QStringLiteral("uninstall")},
        [this, completion = std::move(completion)](const Output &output) {
            finishChange(output, output.ok ? platformText(SetupTexts::removed) : output.text, completion);
        },
        // Lands after the block above, completion included.
        [this] { setBusy(false); });
}

void Setup::finishChange(const Output &output, const QString &message, const OutputCompletion &completion)
{
    setMessage(message);
    // Does not wait for the status run, so the completion below still sees the earlier status.
    refresh();
    if (completion)
        completion(output);
}

QString installedMessage(const std::optional<SetupStatus> &status)
{
    if (status && status->serviceReachable)
        return QStringLiteral("Installato. Il servizio è attivo.");
    // Never "active" for a service that does not answer; the installer's warnings, if any, come
    // in their own dialog.
    return QStringLiteral("Installato, ma il servizio non risponde. ") + platformText(SetupTexts::startService);
}

void Setup::setStatus(const std::optional<SetupStatus> &status)
{
    // Relies on SetupStatus::operator==, so a refresh that finds the same values emits nothing.
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void Setup::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

void Setup::setMessage(const std::optional<QString> &message)
{
    // beginChange clears the message first, so the same outcome twice in a row is still announced
    // the second time.
    if (message == m_message)
        return;
    m_message = message;
    emit messageChanged();
}

void Setup::setPythonMissing(bool missing)
{
    if (missing == m_pythonMissing)
        return;
    m_pythonMissing = missing;
    emit pythonMissingChanged(missing);
}
