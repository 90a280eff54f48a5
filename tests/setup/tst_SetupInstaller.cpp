// The runner against the real installer in a temporary HOME: status, dry run, install and
// uninstall, round trip. Only the per-user service manager is a stand-in (a systemctl on PATH
// that records its calls), so no real systemd is touched.
#include "setup/Setup.h"
#include "setup/SetupTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kWait = 180000; // a cap for slow machines, not a measurement

// State is two marker files beside the script, "enabled" and "active", so it lasts from one call
// to the next. Starting a unit only creates the marker and runs no program: is-active then says
// "active" although nothing listens on the service's port. "disable --now" removes both markers, a
// call without --user is logged and then fails, and verbs not listed here succeed without effect.
const char *kFakeSystemctl = R"PY(#!/usr/bin/env python3
# A user service manager with one unit: remembers enabled/active, records every call.
import json, os, sys
here = os.path.dirname(os.path.abspath(__file__))
args = sys.argv[1:]
with open(os.path.join(here, "systemctl.jsonl"), "a") as log:
    log.write(json.dumps(args) + "\n")
if args[:1] != ["--user"]:
    sys.exit(1)
def flag(name, value=None):
    path = os.path.join(here, name)
    if value is None:
        return os.path.exists(path)
    if value:
        open(path, "w").close()
    elif os.path.exists(path):
        os.unlink(path)
verb = args[1] if len(args) > 1 else ""
if verb == "is-active":
    print("active" if flag("active") else "inactive"); sys.exit(0 if flag("active") else 3)
if verb == "is-enabled":
    print("enabled" if flag("enabled") else "disabled"); sys.exit(0 if flag("enabled") else 1)
if verb == "enable":
    flag("enabled", True)
elif verb == "disable":
    flag("enabled", False)
    if "--now" in args:
        flag("active", False)
elif verb in ("start", "restart"):
    flag("active", True)
elif verb == "stop":
    flag("active", False)
sys.exit(0)
)PY";

// The final exit 0 matters: without it, any argument other than --version would leave the failed
// test as the script's exit status.
const char *kStandInService = "#!/bin/sh\n# Stands in for a service binary that was not built.\n"
                              "[ \"$1\" = --version ] && echo 'varnel-service 0.0.0-stand-in'\nexit 0\n";

// The order of the list is the order of preference. Empty entries are skipped, so an unset
// environment variable can be passed straight in, and a folder of the right name does not count.
QString firstFile(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool copyExecutable(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy refuses to overwrite, so an existing target would make it fail.
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    // The copy takes over the source's permissions, which need not include execution; the owner's
    // read and execute bits are added to them.
    return QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
}

bool writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(content);
    file.close();
    // A file that was written but could not be made executable also counts as a failure.
    return !executable || file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// A file that is missing or is not a JSON object gives an empty object, so the comparison that
// uses it fails instead.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Every hook command registered in a settings object.
QStringList hookCommands(const QJsonObject &settings)
{
    QStringList commands;
    const QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
    // The nesting is event name, list of groups, then each group's own "hooks" list: {"Stop":
    // [{"hooks": [{"command": "say done"}]}]} yields "say done". A level of the wrong type
    // converts to an empty array or object and adds nothing.
    for (const QJsonValue &groups : hooks) {
        for (const QJsonValue &group : groups.toArray()) {
            for (const QJsonValue &entry : group.toObject().value(QStringLiteral("hooks")).toArray())
                commands.append(entry.toObject().value(QStringLiteral("command")).toString());
        }
    }
    return commands;
}

// Replaces an environment variable for the length of a scope. Only the pointer to the name is
// kept, so the name has to outlive the guard, as a string literal does.
class EnvGuard {
public:
    // The initialisers run before the body, so the old value is saved before it is overwritten.
    EnvGuard(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        // A variable that was unset is removed again, since an empty value is not the same to a
        // program that reads it.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class SetupInstallerTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();

private:
    std::optional<SetupStatus> refresh(Setup &setup);
    std::optional<SetupOutput> run(Setup &setup, const QString &operation);
};

// Runs the event loop until the callback arrives. An empty result means either that time ran out
// or that the runner reported no status; callers treat both as a failure.
std::optional<SetupStatus> SetupInstallerTest::refresh(Setup &setup)
{
    // Kept apart from the result because an empty status is itself a valid answer and could not
    // signal the end of the wait.
    bool done = false;
    std::optional<SetupStatus> result;
    setup.refresh([&](const std::optional<SetupStatus> &status) {
        result = status;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, kWait))
        return std::nullopt;
    return result;
}

// Any operation other than "plan" or "install" uninstalls, so a misspelt name would not be noticed
// here.
std::optional<SetupOutput> SetupInstallerTest::run(Setup &setup, const QString &operation)
{
    std::optional<SetupOutput> result;
    auto completion = [&result](const SetupOutput &output) { result = output; };
    if (operation == QLatin1String("plan"))
        setup.plan(completion);
    else if (operation == QLatin1String("install"))
        setup.install(completion);
    else
        setup.uninstall(completion);
    // Having the output is not enough: the wait also needs the runner idle, so that the next step
    // does not start while this one is still being finished.
    if (!QTest::qWaitFor([&] { return result.has_value() && !setup.busy(); }, kWait))
        return std::nullopt;
    return result;
}

// One long test on purpose of its order: each stage starts from the files the previous one left in
// the same temporary home, so the stages cannot be reordered or run alone.
void SetupInstallerTest::roundTrip()
{
    const QString source = qEnvironmentVariable("VARNEL_SOURCE_DIR");
    const QString binary = qEnvironmentVariable("VARNEL_BINARY_DIR");
    // The built payload is preferred over the source tree, and the environment variable is used
    // only when neither has an installer.
    const QString builtPayload = binary + QStringLiteral("/share/varnel/payload");
    // VARNEL_INSTALLER_SCRIPT names an installer to try before it is part of this tree.
    const QString installer = firstFile({builtPayload + QStringLiteral("/installer/install.py"),
                                         source + QStringLiteral("/installer/install.py"),
                                         qEnvironmentVariable("VARNEL_INSTALLER_SCRIPT")});
    if (installer.isEmpty())
        QSKIP("the installer is not in this tree yet");
    const QString service = firstFile({builtPayload + QStringLiteral("/service/varnel-service"),
                                       binary + QStringLiteral("/bin/varnel-service")});

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString resources = dir.path() + QStringLiteral("/share/varnel");
    const QString payload = resources + QStringLiteral("/payload");
    QVERIFY(copyExecutable(installer, payload + QStringLiteral("/installer/install.py")));
    // A build without the service binary still runs the test, with a small script in the binary's
    // place.
    if (service.isEmpty())
        QVERIFY(writeFile(payload + QStringLiteral("/service/varnel-service"), kStandInService, true));
    else
        QVERIFY(copyExecutable(service, payload + QStringLiteral("/service/varnel-service")));
    QVERIFY(writeFile(dir.path() + QStringLiteral("/fakebin/systemctl"), kFakeSystemctl, true));

    // The user's own settings, which must come back exactly as they were.
    const QString home = dir.path() + QStringLiteral("/home");
    const QString settingsPath = home + QStringLiteral("/.claude/settings.json");
    // Each entry serves a later check: the model is a key with no link to the service, the
    // statusLine makes the installer report "chained", and the Stop hook must survive beside the
    // new ones.
    const QJsonObject userSettings{
        {"model", "opus"},
        {"statusLine", QJsonObject{{"type", "command"}, {"command", "echo mine"}}},
        {"hooks", QJsonObject{{"Stop", QJsonArray{QJsonObject{
                                           {"hooks", QJsonArray{QJsonObject{{"type", "command"},
                                                                            {"command", "say done"}}}}}}}}}};
    QVERIFY(writeFile(settingsPath, QJsonDocument(userSettings).toJson()));

    // Nothing answers on this port, and no real user manager is reachable.
    QTcpServer probe;
    // With no port given the system picks a free one. Closing the server again leaves an address
    // on which connections should be refused, whatever else runs on this machine.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(probe.serverPort());
    probe.close();
    // Both guards are declared before `setup`, so they are destroyed after it and the replaced
    // environment holds for its whole life.
    EnvGuard baseEnv("VARNEL_BASE", base);
    // The fake systemctl wins because its folder comes first. The system folders stay on the path
    // because its first line looks up python3 through env.
    EnvGuard path("PATH", dir.path().toUtf8() + "/fakebin:/usr/bin:/bin");

    Setup setup;
    setup.setResourcesDir(resources);
    setup.setHome(home);
    QVERIFY(setup.available());

    // Status before anything is installed.
    std::optional<SetupStatus> status = refresh(setup);
    QVERIFY(status);
    QCOMPARE(status->installed, false);
    QCOMPARE(status->serviceReachable, false);
    QCOMPARE(status->hooksRegistered, 0);
    QVERIFY(!status->bundledHash.isEmpty());
    // The runner keeps the status it has just handed to the callback.
    QCOMPARE(setup.status(), status);

    // The dry run lists changes and writes nothing.
    const QByteArray settingsBefore = [&] {
        QFile f(settingsPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    std::optional<SetupOutput> output = run(setup, QStringLiteral("plan"));
    QVERIFY(output);
    QVERIFY2(output->ok, qPrintable(output->text));
    QVERIFY(!output->changes().isEmpty());
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.claude/tavrin")));
    {
        QFile f(settingsPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compares raw bytes, so even a rewrite with the same content in another layout would show
        // up as a change.
        QCOMPARE(f.readAll(), settingsBefore);
    }

    // Install.
    output = run(setup, QStringLiteral("install"));
    QVERIFY(output);
    QVERIFY2(output->ok, qPrintable(output->text));
    // Nothing answers on the service's port: the message must not call the service active, and
    // says how to start it.
    QVERIFY(setup.message());
    QVERIFY2(setup.message()->startsWith(QStringLiteral("Installato, ma il servizio non risponde.")),
             qPrintable(*setup.message()));
    QVERIFY2(setup.message()->contains(QStringLiteral("Avvialo")), qPrintable(*setup.message()));
    // The status is refreshed separately from the install's own output, so it is waited for and
    // not read at once.
    QVERIFY(QTest::qWaitFor([&] { return setup.status() && setup.status()->installed; }, kWait));
    status = setup.status();
    QCOMPARE(status->hooksRegistered, status->hooksExpected);
    // Without this, zero registered hooks out of zero expected would pass the comparison above.
    QVERIFY(status->hooksExpected > 0);
    QCOMPARE(status->statusLine, QStringLiteral("chained"));
    QCOMPARE(status->updateAvailable, false);
    const QString installedBinary = home + QStringLiteral("/.claude/tavrin/bin/varnel-service");
    QVERIFY(QFileInfo(installedBinary).isExecutable());
    const QJsonObject installed = readJson(settingsPath);
    const QStringList commands = hookCommands(installed);
    QVERIFY(commands.contains(QStringLiteral("say done")));
    // The path is in single quotes so that a shell takes it as one word even if the home folder
    // contains spaces; the subcommand follows outside them.
    QVERIFY(commands.contains(QLatin1Char('\'') + installedBinary + QStringLiteral("' hook")));
    QCOMPARE(installed.value(QStringLiteral("statusLine")).toObject().value(QStringLiteral("command")).toString(),
             QLatin1Char('\'') + installedBinary + QStringLiteral("' statusline"));
    QVERIFY(QFileInfo::exists(home + QStringLiteral("/.config/systemd/user/varnel-service.service")));
    {
        QFile calls(dir.path() + QStringLiteral("/fakebin/systemctl.jsonl"));
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QByteArray log = calls.readAll();
        // The log holds JSON arrays, so the quotes in the search make it match a whole argument
        // and not part of a longer path.
        QVERIFY2(log.contains("\"varnel-service.service\""), log.constData());
    }

    // A second status run agrees.
    status = refresh(setup);
    QVERIFY(status && status->installed);

    // Uninstall: back to exactly the user's settings.
    output = run(setup, QStringLiteral("uninstall"));
    QVERIFY(output);
    QVERIFY2(output->ok, qPrintable(output->text));
    QCOMPARE(setup.message(), std::optional<QString>(platformText(SetupTexts::removed)));
    QVERIFY(QTest::qWaitFor([&] { return setup.status() && !setup.status()->installed; }, kWait));
    QCOMPARE(setup.status()->hooksRegistered, 0);
    // Compared as parsed objects: every key and value must be back, while spacing in the file is
    // free to differ. This is looser than the byte comparison after the dry run.
    QCOMPARE(readJson(settingsPath), userSettings);
    QVERIFY(!QFileInfo::exists(installedBinary));
    QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.config/systemd/user/varnel-service.service")));
    QCOMPARE(setup.pythonMissing(), false);
}

// No window is needed, only an event loop for the waits and the runner's callbacks.
QTEST_GUILESS_MAIN(SetupInstallerTest)
#include "tst_SetupInstaller.moc"
