/*
 * Finds an interpreter by running candidates in order with a small version check and taking the
 * first that passes. findPython() hands the default list, and on macOS the system path after it,
 * to the overload that resolves, filters and tests them. runQuietly() serves both the version
 * check and the tools check, and blocks with no time limit until the child ends. The install
 * request alone is launched without waiting for it.
 */
#include "setup/PythonDiscovery.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace {

// Comparing tuples orders the numbers properly: 3.10 passes as (3, 10), where text would sort it
// before 3.9. The answer comes back only as exit status 0 or 1.
const QString kVersionCheck = QStringLiteral("import sys; sys.exit(0 if sys.version_info >= (3, 9) else 1)");

// Runs a program with its output thrown away and waits; true when it exited normally with 0.
bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // With the null device as input, a program that asks for something gets end of file and does
    // not wait.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return false;
    process.waitForFinished(-1);
    // The exit code means nothing after a crash, so the way the process ended is checked first.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A bare name missing from PATH gives an empty string, which findPython() skips.
QString resolve(const QString &candidate)
{
    if (candidate.contains(QLatin1Char('/')))
        return candidate;
    return QStandardPaths::findExecutable(candidate);
}

} // namespace

namespace PythonDiscovery {

QStringList defaultCandidates()
{
#ifdef Q_OS_MACOS
    return {
        QStringLiteral("/opt/homebrew/bin/python3"),
        QStringLiteral("/usr/local/bin/python3"),
        QStringLiteral("/Library/Frameworks/Python.framework/Versions/Current/bin/python3"),
        QStringLiteral("/Applications/Xcode.app/Contents/Developer/usr/bin/python3"),
        QStringLiteral("/Library/Developer/CommandLineTools/usr/bin/python3"),
    };
#else
    return {
        QStringLiteral("/usr/bin/python3"),
        QStringLiteral("/usr/local/bin/python3"),
        QStringLiteral("python3"),
    };
#endif
}

bool passesVersionCheck(const QString &path)
{
    return runQuietly(path, {QStringLiteral("-c"), kVersionCheck});
}

std::optional<QString> findPython(const QStringList &candidates)
{
    // The PATH entry often is one of the fixed paths again; one failed check is enough.
    QSet<QString> tried;
    for (const QString &candidate : candidates) {
        const QString path = resolve(candidate);
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable())
            continue;
        // Links are resolved for the comparison only: /usr/bin/python3 and a python3 that PATH
        // finds at the same place share one identity. The path returned stays as it was found.
        const QString identity = info.canonicalFilePath();
        if (tried.contains(identity))
            continue;
        tried.insert(identity);
        if (passesVersionCheck(path))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> findPython()
{
    if (auto found = findPython(defaultCandidates()))
        return found;
#ifdef Q_OS_MACOS
    if (commandLineToolsInstalled())
        return findPython(QStringList{QStringLiteral("/usr/bin/python3")});
#endif
    return std::nullopt;
}

bool commandLineToolsInstalled()
{
#ifdef Q_OS_MACOS
    return runQuietly(QStringLiteral("/usr/bin/xcode-select"), {QStringLiteral("-p")});
#else
    return true;
#endif
}

// Nothing here tells whether the install succeeded; another findPython() run has to show it.
void installCommandLineTools()
{
#ifdef Q_OS_MACOS
    QProcess::startDetached(QStringLiteral("/usr/bin/xcode-select"), {QStringLiteral("--install")});
#else
    // org.freedesktop.PackageKit.Modify.InstallPackageNames(xid, packages, interaction). No reply
    // is awaited: the software centre takes over from here, or nothing happens where none runs.
    QProcess::startDetached(QStringLiteral("dbus-send"),
                            {QStringLiteral("--session"),
                             QStringLiteral("--type=method_call"),
                             QStringLiteral("--dest=org.freedesktop.PackageKit"),
                             QStringLiteral("/org/freedesktop/PackageKit"),
                             QStringLiteral("org.freedesktop.PackageKit.Modify.InstallPackageNames"),
                             QStringLiteral("uint32:0"),
                             QStringLiteral("array:string:python3"),
                             QStringLiteral("string:")});
#endif
}

} // namespace PythonDiscovery
