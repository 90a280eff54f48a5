#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Finding a Python 3 that can run the installer (3.9 or later). Every function here runs child
// processes and waits for them, so it belongs on the setup queue, never on the main thread.
namespace PythonDiscovery {

// The interpreters to try, best first. An entry without a slash is looked up on PATH when it is
// tried. On macOS the system's /usr/bin/python3 is not in this list: it is only a stub that opens
// the command-line tools installer, so findPython() tries it last and only when the tools are in.
QStringList defaultCandidates();

// The first candidate that is an executable file and passes the version check, or nothing.
// Nothing is cached: an interpreter installed a minute ago is found on the next run.
std::optional<QString> findPython(const QStringList &candidates);

// findPython(defaultCandidates()), plus on macOS /usr/bin/python3 when the tools are installed.
std::optional<QString> findPython();

// Runs `path` with a one-line version check and answers whether it exited with status 0.
bool passesVersionCheck(const QString &path);

// macOS: whether Apple's command-line tools are installed ("xcode-select -p" succeeds). Elsewhere
// there is no such separate package and the answer is always true.
bool commandLineToolsInstalled();

// Asks the system to install what Python needs and returns at once; the system shows its own
// dialog. macOS: "xcode-select --install". Linux: PackageKit's session interface is asked to
// install the python3 package (the desktop's software centre shows the dialog). A launch failure
// is ignored: there is nothing better to offer than the text that already explains it.
void installCommandLineTools();

} // namespace PythonDiscovery
