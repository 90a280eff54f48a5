/*
 * Installs the service on another machine in three ssh runs: ask for its system, unpack the
 * payload there, run the installer. Each step starts in the callback of the one before, so
 * install() returns while the work goes on in the event loop. Once the first step is under way,
 * the outcome goes through finish(), which clears m_machine, sets m_message and calls the caller's
 * function. m_sshBase holds the ssh command line up to the remote command and is shared by the
 * steps.
 */
#include "setup/RemoteInstall.h"

#include "SshDestination.h"
#include "setup/Setup.h"

#include <QProcess>
#include <QSysInfo>

namespace {

// Where the payload goes over there for the installer to read; removed once it has run.
const QString kRemotePayload = QStringLiteral("\"$HOME/.cache/varnel-install/payload\"");

// The single quotes hand the script to sh whatever the login shell is, and leave $HOME for that sh
// to expand. umask 077 keeps the files to the user, and rm -rf clears what an interrupted run
// left. The && chain unpacks only into a fresh folder and passes on the status of the first
// command that fails.
QString remoteCopyCommand()
{
    return QStringLiteral("sh -c 'umask 077; d=") + kRemotePayload
           + QStringLiteral("; rm -rf \"$d\" && mkdir -p \"$d\" && tar -xf - -C \"$d\"'");
}

// The status is saved before the cleanup, which runs after a failed install too; otherwise ssh
// would report the result of rm.
QString remoteInstallCommand()
{
    return QStringLiteral("sh -c 'd=") + kRemotePayload
           + QStringLiteral("; python3 \"$d/installer/install.py\" install --payload \"$d\"; s=$?; rm -rf \"$d\"; exit $s'");
}

// uname and Qt can name the same processor differently: aarch64 and arm64 both come out as arm64,
// i686 and i386 as i386. Other words only lose their capitals.
QString processorName(const QString &word)
{
    const QString w = word.toLower();
    if (w == QLatin1String("amd64"))
        return QStringLiteral("x86_64");
    if (w == QLatin1String("aarch64"))
        return QStringLiteral("arm64");
    if (w == QLatin1String("i486") || w == QLatin1String("i586") || w == QLatin1String("i686"))
        return QStringLiteral("i386");
    return w;
}

QString firstLine(const QByteArray &err)
{
    return QString::fromStdString(varnel::ssh::lastErrorLine(err.toStdString()));
}

} // namespace

// Has the shape of "uname -s -m", such as "Linux x86_64". The architecture is the one this program
// was built for, which can differ from the processor it runs on.
QString localSystem()
{
    const QString kernel = QSysInfo::kernelType();
    const QString system = kernel == QLatin1String("darwin") ? QStringLiteral("Darwin")
                           : kernel == QLatin1String("linux") ? QStringLiteral("Linux")
                                                               : kernel;
    return system + QLatin1Char(' ') + QSysInfo::buildCpuArchitecture();
}

bool sameSystem(const QString &remote, const QString &local)
{
    // Exactly two words are required, so empty output or a login greeting mixed into it counts as
    // another system.
    const QStringList r = remote.simplified().split(QLatin1Char(' '));
    const QStringList l = local.simplified().split(QLatin1Char(' '));
    return r.size() == 2 && l.size() == 2 && r[0].compare(l[0], Qt::CaseInsensitive) == 0
           && processorName(r[1]) == processorName(l[1]);
}

RemoteInstall::RemoteInstall(Setup &setup, QObject *parent)
    : QObject(parent), m_setup(setup)
{
}

RemoteInstall::~RemoteInstall() = default;

void RemoteInstall::install(const QString &destination, std::function<void(const SetupOutput &)> done)
{
    if (busy()) {
        if (done)
            done(setupFailure(QStringLiteral("Un'altra installazione è in corso: aspetta che finisca.")));
        return;
    }
    std::string error;
    const auto d = varnel::ssh::parseDestination(destination.toStdString(), error);
    const std::optional<QString> payload = m_setup.payload();
    if (!d || !payload) {
        if (done)
            done(setupFailure(d ? QStringLiteral("Questa copia dell'app non contiene l'installer.")
                                : QString::fromStdString(error)));
        return;
    }
    m_machine = destination;
    m_message.reset();
    m_done = std::move(done);
    std::vector<std::string> args = varnel::ssh::commandArguments(*d, std::string());
    args.pop_back(); // the remote command goes on per step
    m_sshBase = std::move(args);
    emit changed();

    const QString where = QStringLiteral("«") + destination + QStringLiteral("»");
    runSsh({QStringLiteral("uname -s -m")}, [this, where, payload = *payload](int exit, const QByteArray &out, const QByteArray &err) {
        const QString system = QString::fromUtf8(out).trimmed();
        if (exit != 0) {
            finish(setupFailure(QStringLiteral("Non riesco a collegarmi a ") + where + QStringLiteral(": ")
                                + (firstLine(err).isEmpty() ? QStringLiteral("ssh è uscito con il codice %1").arg(exit)
                                                            : firstLine(err))
                                + QLatin1Char('.')));
            return;
        }
        if (!sameSystem(system, localSystem())) {
            finish(setupFailure(where + QStringLiteral(" è una macchina ") + system
                                + QStringLiteral(": il servizio incluso in questa copia di Varnel è per ") + localSystem()
                                + QStringLiteral(", non posso installarlo lì.")));
            return;
        }
        // The payload travels as one tar stream on ssh's standard input.
        auto *tar = new QProcess(this);
        tar->setProgram(QStringLiteral("tar"));
        // Packing "." from inside the payload gives relative names, so the files land directly in
        // the remote folder.
        tar->setArguments({QStringLiteral("-C"), payload, QStringLiteral("--exclude=__pycache__"), QStringLiteral("-cf"),
                           QStringLiteral("-"), QStringLiteral(".")});
        runSsh({remoteCopyCommand()}, [this, where, tar](int copyExit, const QByteArray &, const QByteArray &copyErr) {
            // ssh may be seen to finish before the local tar does, so tar gets up to five seconds
            // to end. Both have to succeed: the remote side cannot tell that the local tar failed
            // to read a file.
            tar->waitForFinished(5000);
            const bool packed = tar->exitStatus() == QProcess::NormalExit && tar->exitCode() == 0;
            tar->deleteLater();
            if (copyExit != 0 || !packed) {
                finish(setupFailure(QStringLiteral("Non riesco a copiare il servizio su ") + where + QStringLiteral(": ")
                                    + (firstLine(copyErr).isEmpty() ? QStringLiteral("la copia non è riuscita")
                                                                    : firstLine(copyErr))
                                    + QLatin1Char('.')));
                return;
            }
            // The exit code is not used here; the result is taken from the installer's two
            // outputs.
            runSsh({remoteInstallCommand()}, [this](int, const QByteArray &out2, const QByteArray &err2) {
                finish(setupOutputFromAnswer(out2, err2));
            });
        }, tar);
    });
}

void RemoteInstall::runSsh(const QStringList &remoteCommand,
                           std::function<void(int, const QByteArray &, const QByteArray &)> then, QProcess *input)
{
    auto *ssh = new QProcess(this);
    QStringList args;
    for (size_t i = 1; i < m_sshBase.size(); ++i)
        args << QString::fromStdString(m_sshBase[i]);
    args << remoteCommand;
    ssh->setProgram(QString::fromStdString(m_sshBase.front()));
    ssh->setArguments(args);
    // The pipe has to be set up before either process starts. Without an input, the null device
    // keeps ssh from waiting for one.
    if (input)
        input->setStandardOutputProcess(ssh);
    else
        ssh->setStandardInputFile(QProcess::nullDevice());
    connect(ssh, &QProcess::finished, this, [ssh, then = std::move(then)](int exit, QProcess::ExitStatus status) {
        ssh->deleteLater();
        // A crash is passed on as -1, so the callbacks test a single number. deleteLater() above
        // leaves the outputs readable here.
        then(status == QProcess::NormalExit ? exit : -1, ssh->readAllStandardOutput(), ssh->readAllStandardError());
    });
    connect(ssh, &QProcess::errorOccurred, this, [ssh](QProcess::ProcessError error) {
        // Never started (no ssh on this computer): finished() will not come.
        if (error == QProcess::FailedToStart)
            emit ssh->finished(-1, QProcess::CrashExit);
    });
    if (input)
        input->start();
    ssh->start();
}

void RemoteInstall::finish(const SetupOutput &output)
{
    const QString machine = m_machine;
    m_message = output.ok ? QStringLiteral("Installato su «") + machine + QStringLiteral("».") : output.text;
    m_machine.clear();
    // The callback is moved out and the member reset before the call, so a new install() started
    // from it keeps its own callback. Listeners of changed() hear of the end before the caller
    // does.
    auto done = std::move(m_done);
    m_done = {};
    emit changed();
    if (done)
        done(output);
}
