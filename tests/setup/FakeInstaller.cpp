/*
 * Gives a test a temporary resources folder whose installer is a small Python script with replies
 * the test chooses. The two sides meet only in files under the temporary root: replies are saved
 * to scenario.json, the script looks its command up there and appends the call to calls.jsonl, and
 * the queries read that log afresh. A reply therefore has to be set before the run that needs it
 * starts. The remaining helpers write small executables for the same root, such as an interpreter
 * that claims to be older or a program that logs its arguments.
 */
#include "FakeInstaller.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace {

// The script finds the root by climbing four folders from its own: installer, payload, varnel,
// share. Moving install.py to another depth breaks both the log and the scenario lookup. A command
// with no scripted reply still exits with 0, but prints ok false and names the command.
const char *kInstallerScript = R"PY(import json, os, sys

root = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", ".."))
args = sys.argv[1:]
with open(os.path.join(root, "calls.jsonl"), "a") as log:
    log.write(json.dumps({"argv": args, "script": sys.argv[0], "home": os.environ.get("HOME")}) + "\n")
command = " ".join(args[:args.index("--payload")] if "--payload" in args else args)
try:
    with open(os.path.join(root, "scenario.json")) as f:
        scenario = json.load(f)
except FileNotFoundError:
    scenario = {}
answer = scenario.get(command, {"stdout": json.dumps({"ok": False, "message": "nessuno scenario per " + command})})
err = answer.get("stderr", "").encode("latin-1") * answer.get("stderrRepeat", 1)
sys.stderr.buffer.write(err)
sys.stderr.flush()
sys.stdout.buffer.write(answer.get("stdout", "").encode("latin-1"))
sys.stdout.flush()
sys.exit(answer.get("exit", 0))
)PY";

bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    // Opening a file for writing does not create its folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

} // namespace

// The fixed path comes first so that a python3 placed earlier on PATH by a test is not picked up.
// Empty when neither lookup finds one.
QString realPython()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

FakeInstaller::FakeInstaller()
{
    writeFile(payloadDir() + QStringLiteral("/installer/install.py"), kInstallerScript);
    // Starts with an empty scenario, so every command gets the "nessuno scenario" reply until
    // answer() is called.
    writeScenario();
}

QString FakeInstaller::resourcesDir() const
{
    return m_dir.path() + QStringLiteral("/share/varnel");
}

QString FakeInstaller::payloadDir() const
{
    return resourcesDir() + QStringLiteral("/payload");
}

// A second answer for the same command replaces the first, and the whole scenario is rewritten at
// once for the next run.
void FakeInstaller::answer(const QString &command, const QByteArray &standardOutput,
                           const QByteArray &standardError, int exitCode, int stderrRepeat)
{
    // Bytes travel as Latin-1 code points so that invalid UTF-8 reaches the runner unchanged.
    QJsonObject entry;
    entry.insert(QStringLiteral("stdout"), QString::fromLatin1(standardOutput));
    entry.insert(QStringLiteral("stderr"), QString::fromLatin1(standardError));
    entry.insert(QStringLiteral("exit"), exitCode);
    entry.insert(QStringLiteral("stderrRepeat"), stderrRepeat);
    m_scenario.insert(command, entry);
    writeScenario();
}

void FakeInstaller::answerJson(const QString &command, const QJsonObject &json)
{
    answer(command, QJsonDocument(json).toJson(QJsonDocument::Compact));
}

void FakeInstaller::writeScenario() const
{
    writeFile(m_dir.path() + QStringLiteral("/scenario.json"), QJsonDocument(m_scenario).toJson());
}

QList<FakeInstaller::Call> FakeInstaller::calls() const
{
    QList<Call> calls;
    QFile file(m_dir.path() + QStringLiteral("/calls.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    // Each record ends with a newline, so the split leaves an empty last piece, which is skipped.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        Call call;
        for (const QJsonValue &argument : object.value(QStringLiteral("argv")).toArray())
            call.arguments.append(argument.toString());
        call.script = object.value(QStringLiteral("script")).toString();
        call.home = object.value(QStringLiteral("home")).toString();
        calls.append(call);
    }
    return calls;
}

QStringList FakeInstaller::commands() const
{
    QStringList commands;
    for (const Call &call : calls()) {
        const qsizetype end = call.arguments.indexOf(QStringLiteral("--payload"));
        // Cuts at the same place as the script does, so these strings match the keys given to
        // answer(): "install --dry-run --payload /x" becomes "install --dry-run".
        commands.append(call.arguments.mid(0, end < 0 ? call.arguments.size() : end).join(QLatin1Char(' ')));
    }
    return commands;
}

void FakeInstaller::removeInstaller()
{
    QFile::remove(payloadDir() + QStringLiteral("/installer/install.py"));
}

QString FakeInstaller::writeScript(const QString &folder, const QString &name, const QByteArray &body) const
{
    const QString path = m_dir.path() + QLatin1Char('/') + folder + QLatin1Char('/') + name;
    writeFile(path, body, true);
    return path;
}

// Python imports sitecustomize from PYTHONPATH at startup, before the script it was asked to run,
// so the script already sees version 3.8. An interpreter started with -E, -I or -S would skip it.
QString FakeInstaller::writePython38(const QString &folder) const
{
    writeFile(m_dir.path() + QLatin1Char('/') + folder + QStringLiteral("/site38/sitecustomize.py"),
              "import sys\nsys.version_info = (3, 8, 18, 'final', 0)\n");
    return writeScript(folder, QStringLiteral("python3"),
                       "#!/bin/sh\n# Python as it would answer if it were 3.8.\n"
                       "PYTHONPATH=\"$(dirname \"$0\")/site38${PYTHONPATH:+:$PYTHONPATH}\" exec "
                           + realPython().toUtf8() + " \"$@\"\n");
}

// The log sits in the root, not in `folder`, because recorded() knows only the name. Recorders of
// the same name in two folders share one log.
QString FakeInstaller::writeRecorder(const QString &folder, const QString &name) const
{
    return writeScript(folder, name,
                       "#!/bin/sh\necho \"$*\" >> '" + m_dir.path().toUtf8() + "/" + name.toUtf8() + ".log'\n");
}

QStringList FakeInstaller::recorded(const QString &name) const
{
    QFile file(m_dir.path() + QLatin1Char('/') + name + QStringLiteral(".log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Drops the piece after the last newline, and also the blank line left by a run without
    // arguments.
    lines.removeAll(QString());
    return lines;
}
