// The installer runner against stand-in installers run by the real Python: command line,
// environment, the JSON rules and failure texts, Python discovery, the serial queue and the order
// in which results reach the main thread.
#include "FakeInstaller.h"

#include "platform/linux/SystemdServiceControl.h"
#include "setup/PythonDiscovery.h"
#include "setup/ResourcesFolder.h"
#include "setup/Setup.h"
#include "setup/SetupTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWait = 60000; // a cap for slow machines, not a measurement

// Puts a folder in front of PATH for one test.
class PathGuard {
public:
    explicit PathGuard(const QString &folder)
        : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", folder.toUtf8() + ':' + m_old);
    }
    ~PathGuard() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

// Sets one environment variable for the length of a scope, or removes it when given a null
// QByteArray. Null and empty differ here: QByteArray() unsets the variable, while QByteArray("")
// sets it to an empty value.
class EnvGuard {
public:
    // The initialisers take down the old state before the body changes it, so they have to stay
    // ahead of any write to the variable.
    EnvGuard(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvGuard()
    {
        // A variable that did not exist before is removed again rather than left behind as an
        // empty one, since code under test can tell the two apart.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the guard. String literals do.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Turns a completion-based call into a blocking one: start receives a completion that stores the
// output, and qWaitFor keeps the event loop turning until it has arrived. Results that come
// through the main loop would never be delivered without that. A timeout gives nullopt, which the
// callers catch with QVERIFY before they dereference.
std::optional<SetupOutput> await(const std::function<void(Setup::OutputCompletion)> &start)
{
    std::optional<SetupOutput> result;
    start([&result](const SetupOutput &output) { result = output; });
    // The condition is checked before any waiting, so a completion that runs on the spot is
    // handled too.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, kWait))
        return std::nullopt;
    return result;
}

// Waits until every run queued so far has reported back on the main thread.
bool drain(Setup &setup)
{
    bool done = false;
    // A plan serves as the marker because runs are serial and a dry run leaves busy, message and
    // status alone. It does leave a trace: the fake records one more "install --dry-run", which
    // tests comparing the full command list must count in.
    setup.plan([&done](const SetupOutput &) { done = true; });
    return QTest::qWaitFor([&] { return done; }, kWait);
}

// Builds a status answer whose hook count agrees with the installed flag: true gives 8 of 8 hooks,
// false gives 0 of 8. The null jq stands for a tool that was not found.
QJsonObject statusJson(bool installed, bool reachable = false)
{
    return QJsonObject{{"ok", true},          {"installed", installed}, {"hooksRegistered", installed ? 8 : 0},
                       {"hooksExpected", 8},  {"jq", QJsonValue::Null}, {"bundledHash", "h1"},
                       {"serviceReachable", reachable}};
}

} // namespace

// Qt Test calls init and cleanup around each test function, and around each row of a data-driven
// one, so no row sees the answers, recorded calls or state of another.
class SetupRunnerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commandLineAndEnvironment_data();
    void commandLineAndEnvironment();
    void answers_data();
    void answers();
    void drainsBothPipes();
    void launchFailure();
    void noPayload_data();
    void noPayload();
    void noUsablePython();
    void pythonDiscovery();
    void refreshReplacesStatus();
    void changeRunsReportInOrder_data();
    void changeRunsReportInOrder();
    void runsAreSerial();
    void homeFallsBackToEnvironment();
    void resourcesFolder();
    void installCommandLineToolsAsksTheSystem();
    void systemdRestart();

private:
    // Declared ahead of m_setup so that, by the reverse order of destruction, the folder outlives
    // the object that works in it.
    std::unique_ptr<FakeInstaller> m_fake;
    std::unique_ptr<Setup> m_setup;
};

void SetupRunnerTest::init()
{
    m_fake = std::make_unique<FakeInstaller>();
    m_setup = std::make_unique<Setup>();
    // Resources and home both point into the fake's own root, so runs started from here do not use
    // the home of whoever runs the tests.
    m_setup->setResourcesDir(m_fake->resourcesDir());
    m_setup->setHome(m_fake->root() + QStringLiteral("/home"));
}

void SetupRunnerTest::cleanup()
{
    // The runner goes before the fake, because its payload lies in the fake's folder.
    m_setup.reset();
    m_fake.reset();
}

void SetupRunnerTest::commandLineAndEnvironment_data()
{
    QTest::addColumn<QString>("operation");
    // Holds just the part of the command line that differs between operations. The check appends
    // "--payload" and the payload folder, which all four share.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("refresh") << "refresh" << QStringList{"status"};
    QTest::newRow("plan") << "plan" << QStringList{"install", "--dry-run"};
    QTest::newRow("install") << "install" << QStringList{"install"};
    QTest::newRow("uninstall") << "uninstall" << QStringList{"uninstall"};
}

void SetupRunnerTest::commandLineAndEnvironment()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, arguments);
    Setup &setup = *m_setup;
    // Refresh is handled apart because its completion takes an optional SetupStatus, which does
    // not fit the SetupOutput that await expects.
    if (operation == QLatin1String("refresh")) {
        bool done = false;
        setup.refresh([&done](const std::optional<SetupStatus> &) { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, kWait));
    } else {
        QVERIFY(await([&](Setup::OutputCompletion c) {
            if (operation == QLatin1String("plan"))
                setup.plan(c);
            else if (operation == QLatin1String("install"))
                setup.install(c);
            else
                setup.uninstall(c);
        }));
    }
    // An installation or removal brings a status run after it, and this call adds a dry run of its
    // own. The record can therefore hold several calls, and the checks below look at the first,
    // which belongs to the operation under test.
    QVERIFY(drain(setup));
    const QList<FakeInstaller::Call> calls = m_fake->calls();
    QVERIFY(!calls.isEmpty());
    const QString payload = m_fake->payloadDir();
    QCOMPARE(setup.payload(), std::optional<QString>(payload));
    QCOMPARE(calls.first().script, payload + QStringLiteral("/installer/install.py"));
    QCOMPARE(calls.first().arguments, (arguments + QStringList{QStringLiteral("--payload"), payload}));
    // The home given through setHome must reach the child process as its HOME, not just be kept in
    // the object.
    QCOMPARE(calls.first().home, m_fake->root() + QStringLiteral("/home"));
}

void SetupRunnerTest::answers_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");

    const QString unexpected = QStringLiteral("L'installer non ha risposto come previsto. ");
    const QByteArray traceback = "Traceback (most recent call last):\n  File \"install.py\", line 1\n"
                                 "KeyError: 'hooks'\n";
    // The JSON decides, not the process: exit status 3 with "ok": true still counts as a success,
    // and a success carries no text.
    QTest::newRow("success, exit status ignored") << QByteArray(R"({"ok": true})") << QByteArray() << 3 << true
                                                  << QString();
    // Without usable JSON the text is the fixed sentence followed by what the installer wrote to
    // stderr. This traceback is 81 bytes long, so it is quoted whole.
    QTest::newRow("traceback") << QByteArray() << traceback << 1 << false << unexpected + QString::fromUtf8(traceback);
    // Twenty copies make 1620 bytes, of which the first 300 are quoted: three full copies (243
    // bytes) and 57 bytes of the fourth. The input is plain ASCII, so cutting bytes and cutting
    // characters give the same text.
    QTest::newRow("long traceback") << QByteArray() << traceback.repeated(20) << 1 << false
                                    << unexpected + QString::fromUtf8(traceback.repeated(20).left(300));
    // Valid JSON is not enough. A bare string is no object, so it is treated like unreadable
    // output and stderr is quoted, even with exit status 0.
    QTest::newRow("non-object") << QByteArray(R"("ok")") << QByteArray("why") << 0 << false << unexpected + "why";
    // An object does count as an answer, but a missing "ok" reads as false. With no "message"
    // either, the generic failure text is used instead of the "unexpected" one.
    QTest::newRow("object without ok") << QByteArray(R"({"changes": ["x"]})") << QByteArray() << 0 << false
                                       << QStringLiteral("Errore dell'installer.");
    QTest::newRow("failure with its message") << QByteArray(R"({"ok": false, "message": "Permesso negato"})")
                                              << QByteArray() << 0 << false << QStringLiteral("Permesso negato");
    // With an empty stderr the fixed sentence stands alone and keeps its trailing space.
    QTest::newRow("nothing at all") << QByteArray() << QByteArray() << 0 << false << unexpected;
}

void SetupRunnerTest::answers()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    // The fake picks its answer by the arguments that come before "--payload", so a plan is
    // answered under "install --dry-run" and not under "plan".
    m_fake->answer(QStringLiteral("install --dry-run"), out, err, exitCode);
    const auto output = await([&](Setup::OutputCompletion c) { m_setup->plan(c); });
    QVERIFY(output);
    QCOMPARE(output->ok, ok);
    QCOMPARE(output->text, text);
    // A bad answer from the installer is no sign of a missing interpreter, so the flag stays off
    // in the failing rows as well.
    QCOMPARE(m_setup->pythonMissing(), false);
    // A dry run touches none of the observable state.
    QCOMPARE(m_setup->busy(), false);
    QVERIFY(!m_setup->message());
    QVERIFY(!m_setup->status());
}

void SetupRunnerTest::drainsBothPipes()
{
    // Far more than a pipe holds on either side: a runner that read one pipe to its end before
    // the other would wait for ever.
    QJsonArray changes;
    // Each entry is 42 to 46 characters long, so 20000 of them come to more than 800 KB of JSON,
    // while a Linux pipe holds 64 KB by default.
    for (int i = 0; i < 20000; ++i)
        changes.append(QStringLiteral("modifica numero %1 del file di impostazioni").arg(i));
    const QByteArray out = QJsonDocument(QJsonObject{{"ok", true}, {"changes", changes}}).toJson();
    m_fake->answer(QStringLiteral("install --dry-run"), out, QByteArray("warning: lots of noise\n"), 0, 65536);
    const auto output = await([&](Setup::OutputCompletion c) { m_setup->plan(c); });
    QVERIFY(output);
    QVERIFY(output->ok);
    // The full count shows that the output was read to its end, since a cut-off document would not
    // parse.
    QCOMPARE(output->changes().size(), 20000);
}

void SetupRunnerTest::launchFailure()
{
    // An interpreter that passes the version check and is gone by the time the installer starts.
    const QString python = m_fake->writeScript(QStringLiteral("vanishing"), QStringLiteral("python3"),
                                               "#!/bin/sh\nrm -f -- \"$0\"\nexit 0\n");
    m_setup->setPythonCandidates(QStringList{python});
    const auto output = await([&](Setup::OutputCompletion c) { m_setup->install(c); });
    QVERIFY(output);
    QVERIFY(!output->ok);
    // The empty object sets this failure apart from the missing-Python one, which carries an
    // "error" entry.
    QVERIFY(output->json.isEmpty());
    const QString prefix = QStringLiteral("Non riesco ad avviare l'installer: ");
    // What follows the prefix is the system's own reason and varies between machines, so the test
    // asks just that there is one.
    QVERIFY2(output->text.startsWith(prefix) && output->text.size() > prefix.size(), qPrintable(output->text));
    QCOMPARE(m_setup->pythonMissing(), false);
    // Busy falls after the completion has run, so it needs a wait of its own.
    QVERIFY(QTest::qWaitFor([&] { return !m_setup->busy(); }, kWait));
    QCOMPARE(m_setup->message(), std::optional<QString>(output->text));
}

void SetupRunnerTest::noPayload_data()
{
    QTest::addColumn<bool>("keepFolder");
    QTest::newRow("no payload folder") << false;
    QTest::newRow("payload folder without the installer") << true;
}

void SetupRunnerTest::noPayload()
{
    QFETCH(bool, keepFolder);
    Setup &setup = *m_setup;
    // A good status is fetched first, while the payload still exists. Without it, the later check
    // that a refresh leaves the status alone would prove nothing.
    m_fake->answerJson(QStringLiteral("status"), statusJson(true));
    bool done = false;
    setup.refresh([&done](const std::optional<SetupStatus> &) { done = true; });
    QVERIFY(QTest::qWaitFor([&] { return done; }, kWait));
    QVERIFY(setup.status());

    if (keepFolder)
        m_fake->removeInstaller();
    else
        setup.setResourcesDir(m_fake->root() + QStringLiteral("/nowhere"));
    // Even a Python that would fail is never looked for.
    setup.setPythonCandidates(QStringList{m_fake->writePython38(QStringLiteral("py38"))});
    QVERIFY(!setup.available());
    QVERIFY(!setup.payload());

    bool called = false;
    setup.refresh([&called](const std::optional<SetupStatus> &status) {
        QVERIFY(!status);
        // Set after the check on purpose: a failing QVERIFY returns from the lambda alone, so
        // called stays false and the check outside fails as well.
        called = true;
    });
    QVERIFY(called); // at once, on the calling thread
    // With no payload nothing was asked, so the old status is kept. That differs from a status run
    // which starts and fails, and which clears it.
    QVERIFY(setup.status());

    const QString text = QStringLiteral("Questa copia dell'app non contiene l'installer.");
    for (const QString &operation : {QStringLiteral("plan"), QStringLiteral("install"), QStringLiteral("uninstall")}) {
        const auto output = await([&](Setup::OutputCompletion c) {
            if (operation == QLatin1String("plan"))
                setup.plan(c);
            else if (operation == QLatin1String("install"))
                setup.install(c);
            else
                setup.uninstall(c);
        });
        QVERIFY(output);
        QCOMPARE(output->ok, false);
        QVERIFY(output->json.isEmpty());
        QCOMPARE(output->text, text);
    }
    QVERIFY(QTest::qWaitFor([&] { return !setup.busy(); }, kWait));
    // The uninstall came last, and its failure text is also published as the message, like that of
    // any failed change run.
    QCOMPARE(setup.message(), std::optional<QString>(text));
    QCOMPARE(setup.pythonMissing(), false);
    // The single entry is the refresh at the top. Neither the three operations nor a follow-up
    // status run after install and uninstall started a process.
    QCOMPARE(m_fake->commands(), QStringList{QStringLiteral("status")});
}

void SetupRunnerTest::noUsablePython()
{
    Setup &setup = *m_setup;
    const QString python38 = m_fake->writePython38(QStringLiteral("py38"));
    // The PATH entry finds the same 3.8 interpreter.
    PathGuard path(m_fake->root() + QStringLiteral("/py38"));
    // The second candidate is a bare name and is looked up through PATH. Without the guard above
    // it could find the machine's own python3, and the run would succeed.
    setup.setPythonCandidates(QStringList{python38, QStringLiteral("python3")});
    QSignalSpy missing(&setup, &Setup::pythonMissingChanged);

    const auto output = await([&](Setup::OutputCompletion c) { setup.plan(c); });
    QVERIFY(output);
    QCOMPARE(output->ok, false);
    // This failure never came from the installer: the runner makes up the JSON itself, so callers
    // can recognise it by error() instead of by its text.
    QCOMPARE(output->json, (QJsonObject{{"error", "no_python"}}));
    QCOMPARE(output->error(), QStringLiteral("no_python"));
    QCOMPARE(output->text, platformText(SetupTexts::noPython));
    QCOMPARE(setup.pythonMissing(), true);
    QCOMPARE(missing.size(), 1);
    QVERIFY(m_fake->calls().isEmpty());

    bool done = false;
    // A refresh without a usable interpreter still calls its completion, with no status, so a
    // caller waiting on it is not left hanging.
    setup.refresh([&done](const std::optional<SetupStatus> &status) {
        QVERIFY(!status);
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done; }, kWait));

    // A usable interpreter turns the flag back off on the next run.
    setup.setPythonCandidates(QStringList{realPython()});
    QVERIFY(await([&](Setup::OutputCompletion c) { setup.plan(c); }));
    QCOMPARE(setup.pythonMissing(), false);
    // One change to on and one to off. The refresh in between met the same missing Python and
    // emitted nothing, so the signal marks changes of the flag, not runs.
    QCOMPARE(missing.size(), 2);
}

void SetupRunnerTest::pythonDiscovery()
{
    const QString python38 = m_fake->writePython38(QStringLiteral("py38"));
    const QString notExecutable = m_fake->root() + QStringLiteral("/plain/python3");
    QDir().mkpath(m_fake->root() + QStringLiteral("/plain"));
    QFile file(notExecutable);
    // A file created by QFile gets no execute permission, which makes this a python3 that exists
    // but cannot be started, although its content would pass.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nexit 0\n");
    file.close();
    // The script ends by a signal instead of an exit status. A check that looked at the exit code
    // without asking how the process ended could misread this.
    const QString crashing = m_fake->writeScript(QStringLiteral("crash"), QStringLiteral("python3"),
                                                 "#!/bin/sh\nkill -SEGV $$\n");

    QVERIFY(!PythonDiscovery::passesVersionCheck(python38));
    QVERIFY(PythonDiscovery::passesVersionCheck(realPython()));
    // The candidates go from worst to best: a missing path, a file that cannot be executed, a
    // crash, a version that is too old, then the real one. Finding the last shows that each
    // failure is stepped over and does not end the search.
    QCOMPARE(PythonDiscovery::findPython({m_fake->root() + QStringLiteral("/missing/python3"), notExecutable,
                                          crashing, python38, realPython()}),
             std::optional<QString>(realPython()));
    QCOMPARE(PythonDiscovery::findPython({python38, crashing, notExecutable}), std::nullopt);
    {
        PathGuard path(m_fake->root() + QStringLiteral("/py38"));
        // The old PATH still follows the guarded folder, yet the result is empty: a bare name
        // stands for its first match in PATH, and a python3 further along is not tried.
        QCOMPARE(PythonDiscovery::findPython({QStringLiteral("python3")}), std::nullopt);
    }
#ifndef Q_OS_MACOS
    // The usual places of this platform find this machine's interpreter; no tools check here.
    QVERIFY(PythonDiscovery::defaultCandidates().contains(QStringLiteral("/usr/bin/python3")));
    QVERIFY(Setup::commandLineToolsInstalled());
    QVERIFY(Setup::findPython());
#endif
}

void SetupRunnerTest::refreshReplacesStatus()
{
    Setup &setup = *m_setup;
    QSignalSpy changed(&setup, &Setup::statusChanged);
    // The answer leaves out "hooksExpected", so the 5 checked below is the default for a missing
    // entry. The "jq" entry is a path here, which is what turns jqFound on.
    m_fake->answerJson(QStringLiteral("status"),
                       QJsonObject{{"ok", true}, {"installed", true}, {"updateAvailable", true},
                                   {"serviceReachable", true}, {"jq", "/usr/bin/jq"}, {"hooksRegistered", 7},
                                   {"statusLine", "chained"}, {"bundledHash", "abc"}});
    std::optional<SetupStatus> seen;
    bool done = false;
    setup.refresh([&](const std::optional<SetupStatus> &status) {
        // The published status is already the new one when the completion runs.
        QCOMPARE(setup.status(), status);
        seen = status;
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done; }, kWait));
    QVERIFY(seen);
    QVERIFY(seen->installed && seen->updateAvailable && seen->serviceReachable && seen->jqFound);
    QCOMPARE(seen->hooksRegistered, 7);
    QCOMPARE(seen->hooksExpected, 5);
    QCOMPARE(seen->statusLine, QStringLiteral("chained"));
    QCOMPARE(seen->bundledHash, QStringLiteral("abc"));
    QCOMPARE(changed.size(), 1);

    // A failed status run takes the status away again.
    m_fake->answerJson(QStringLiteral("status"), QJsonObject{{"ok", false}, {"message", "rotto"}});
    done = false;
    setup.refresh([&](const std::optional<SetupStatus> &status) {
        QVERIFY(!status);
        done = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return done; }, kWait));
    QVERIFY(!setup.status());
    QCOMPARE(changed.size(), 2);
    // Refresh never touches the message.
    QVERIFY(!setup.message());
}

void SetupRunnerTest::changeRunsReportInOrder_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QJsonObject>("answer");
    // Has a bearing on the message just when an installation succeeds. In the other rows it merely
    // fills the status answer.
    QTest::addColumn<bool>("reachable"); // the service answers in the status run that follows
    QTest::addColumn<QString>("message");

    QTest::newRow("install succeeds, the service answers")
        << "install" << QJsonObject{{"ok", true}} << true << QStringLiteral("Installato. Il servizio è attivo.");
    // Never "active" for a service that does not answer: how to start it instead.
    QTest::newRow("install succeeds, the service does not answer")
        << "install" << QJsonObject{{"ok", true}} << false
        << QStringLiteral("Installato, ma il servizio non risponde. Avvialo con «systemctl --user start "
                          "varnel-service» o, senza una sessione systemd utente, a mano con "
                          "«~/.claude/tavrin/bin/varnel-service serve».");
    // The installer's own message wins although the service is reachable, and the status is read
    // all the same, since a failed run may have changed something.
    QTest::newRow("install fails, still refreshes") << "install"
                                                    << QJsonObject{{"ok", false}, {"message", "Disco pieno"}} << true
                                                    << QStringLiteral("Disco pieno");
    QTest::newRow("uninstall succeeds") << "uninstall" << QJsonObject{{"ok", true}} << false
                                        << platformText(SetupTexts::removed);
    QTest::newRow("uninstall fails") << "uninstall" << QJsonObject{{"ok", false}} << false
                                     << QStringLiteral("Errore dell'installer.");
}

// Records signals and the completion in one list, so a single comparison covers their relative
// order. It also compares the message and busy flag as the completion sees them.
void SetupRunnerTest::changeRunsReportInOrder()
{
    QFETCH(QString, operation);
    QFETCH(QJsonObject, answer);
    QFETCH(bool, reachable);
    QFETCH(QString, message);
    Setup &setup = *m_setup;

    // A message left from an earlier run is cleared on the spot.
    m_fake->answerJson(operation, QJsonObject{{"ok", false}, {"message", "prima"}});
    const auto first = await([&](Setup::OutputCompletion c) { setup.install(c); });
    QVERIFY(first);
    // Busy has to fall before draining: the status run that follows a change may join the queue as
    // late as the end of that change, and a plan queued sooner could get ahead of it. Both waits
    // come before the connections below, or leftover signals would end up in events.
    QVERIFY(QTest::qWaitFor([&] { return !setup.busy(); }, kWait));
    QVERIFY(drain(setup));
    QVERIFY(setup.message());

    m_fake->answerJson(operation, answer);
    m_fake->answerJson(QStringLiteral("status"), statusJson(operation == QLatin1String("install"), reachable));
    QStringList events;
    connect(&setup, &Setup::busyChanged, this, [&](bool busy) { events << QStringLiteral("busy %1").arg(busy); });
    connect(&setup, &Setup::messageChanged, this, [&] {
        events << QStringLiteral("message ") + setup.message().value_or(QStringLiteral("<none>"));
    });
    connect(&setup, &Setup::statusChanged, this, [&] { events << QStringLiteral("status"); });
    // Marks where the earlier runs end in the fake's record, so that the last check sees just the
    // commands of the run under test.
    const int callsBefore = m_fake->calls().size();

    bool completed = false;
    auto completion = [&](const SetupOutput &output) {
        // Busy and message are read inside the completion, so the entry shows what a caller finds
        // there: the message is already the new one and busy is still on.
        events << QStringLiteral("completion busy=%1 message=%2").arg(setup.busy()).arg(setup.message().value_or(QString()));
        QCOMPARE(output.ok, answer.value(QStringLiteral("ok")).toBool());
        completed = true;
    };
    if (operation == QLatin1String("install"))
        setup.install(completion);
    else
        setup.uninstall(completion);
    // No event loop has turned since the call, so clearing the message is the one change that
    // happens synchronously.
    QCOMPARE(events, QStringList{QStringLiteral("message <none>")});
    QVERIFY(!setup.busy()); // raised through the main loop, not on the spot

    QVERIFY(QTest::qWaitFor([&] { return completed && !setup.busy() && setup.status(); }, kWait));
    // The order for failures and for uninstall: message, completion and end of busy come first,
    // and the status arrives afterwards from a separate refresh.
    QStringList expected{QStringLiteral("message <none>"), QStringLiteral("busy 1"), QStringLiteral("message ") + message,
                         QStringLiteral("completion busy=1 message=") + message, QStringLiteral("busy 0"),
                         QStringLiteral("status")};
    // A successful installation reads the status first: the message depends on it.
    if (operation == QLatin1String("install") && answer.value(QStringLiteral("ok")).toBool())
        expected.move(5, 2);
    QCOMPARE(events, expected);
    QCOMPARE(setup.status()->installed, operation == QLatin1String("install"));
    // Two runs and no more: the change itself and one status, whichever of the two places the
    // status is read from.
    QCOMPARE(m_fake->commands().mid(callsBefore), (QStringList{operation, QStringLiteral("status")}));
}

void SetupRunnerTest::runsAreSerial()
{
    Setup &setup = *m_setup;
    m_fake->answerJson(QStringLiteral("install --dry-run"), QJsonObject{{"ok", true}});
    m_fake->answerJson(QStringLiteral("install"), QJsonObject{{"ok", true}});
    m_fake->answerJson(QStringLiteral("uninstall"), QJsonObject{{"ok", true}});
    m_fake->answerJson(QStringLiteral("status"), statusJson(true));
    QStringList completions;
    // All four are requested without returning to the event loop, so they pile up in the queue
    // while the first is still under way.
    setup.plan([&](const SetupOutput &) { completions << QStringLiteral("plan"); });
    setup.install([&](const SetupOutput &) { completions << QStringLiteral("install"); });
    setup.refresh([&](const std::optional<SetupStatus> &) { completions << QStringLiteral("refresh"); });
    setup.uninstall([&](const SetupOutput &) { completions << QStringLiteral("uninstall"); });
    // Four completions are not the end, because the uninstall still queues a status run. Waiting
    // for busy to fall lets that run join the queue before the drain adds its plan behind it.
    QVERIFY(QTest::qWaitFor([&] { return completions.size() == 4 && !setup.busy(); }, kWait));
    QVERIFY(drain(setup));
    QCOMPARE(completions, (QStringList{"plan", "install", "refresh", "uninstall"}));
    // A successful install runs its status right after it; the refresh that follows uninstall
    // joins the queue when that finishes.
    QCOMPARE(m_fake->commands(), (QStringList{"install --dry-run", "install", "status", "status", "uninstall",
                                              "status", "install --dry-run"}));
}

void SetupRunnerTest::homeFallsBackToEnvironment()
{
    // A runner of its own, as the one from init has a home set explicitly, which would hide the
    // fallback. It is built before HOME is changed, so the test also shows that the variable is
    // read on use and not at construction.
    Setup setup;
    setup.setResourcesDir(m_fake->resourcesDir());
    {
        EnvGuard home("HOME", m_fake->root().toUtf8() + "/elsewhere");
        QCOMPARE(setup.home(), m_fake->root() + QStringLiteral("/elsewhere"));
        QVERIFY(await([&](Setup::OutputCompletion c) { setup.plan(c); }));
        // The child must get the same home that home() reports, or the installer would work in a
        // different folder from the one the application shows.
        QCOMPARE(m_fake->calls().last().home, m_fake->root() + QStringLiteral("/elsewhere"));
    }
    {
        // Without HOME, the system's record of the user.
        EnvGuard home("HOME", QByteArray());
        QVERIFY(!setup.home().isEmpty());
        QVERIFY(QFileInfo(setup.home()).isDir());
    }
}

void SetupRunnerTest::resourcesFolder()
{
    {
        // Removes the override for this block, in case the environment running the tests has one
        // set.
        EnvGuard resources("VARNEL_RESOURCES_DIR", QByteArray());
        // Tests are built beside the application, so they see the build tree's layout.
        QCOMPARE(applicationResourcesDir(),
                 std::optional<QString>(QDir::cleanPath(qEnvironmentVariable("VARNEL_BINARY_DIR") + "/share/varnel")));
    }
    {
        EnvGuard resources("VARNEL_RESOURCES_DIR", m_fake->resourcesDir().toUtf8());
        QCOMPARE(applicationResourcesDir(), std::optional<QString>(m_fake->resourcesDir()));
        // No setResourcesDir here: a new runner takes its folder from applicationResourcesDir() by
        // itself, so it has to be created while the guard is in place.
        Setup setup;
        QCOMPARE(setup.payload(), std::optional<QString>(m_fake->payloadDir()));
    }
}

void SetupRunnerTest::installCommandLineToolsAsksTheSystem()
{
#ifdef Q_OS_MACOS
    QSKIP("starts Apple's installer");
#else
    // A recorder named dbus-send comes first in PATH, so the request is written down instead of
    // reaching the session bus and asking for a real installation.
    m_fake->writeRecorder(QStringLiteral("bin"), QStringLiteral("dbus-send"));
    PathGuard path(m_fake->root() + QStringLiteral("/bin"));
    m_setup->installCommandLineTools();
    // The call offers no completion to wait for, so the record is polled. The list must equal one
    // line with all arguments, which means exactly one call.
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->recorded(QStringLiteral("dbus-send")),
                              QStringList{QStringLiteral(
                                  "--session --type=method_call --dest=org.freedesktop.PackageKit "
                                  "/org/freedesktop/PackageKit org.freedesktop.PackageKit.Modify.InstallPackageNames "
                                  "uint32:0 array:string:python3 string:")},
                              kWait);
#endif
}

void SetupRunnerTest::systemdRestart()
{
    // As with dbus-send, the recorder shadows the real systemctl, so no service on the machine
    // running the tests is restarted.
    m_fake->writeRecorder(QStringLiteral("bin"), QStringLiteral("systemctl"));
    PathGuard path(m_fake->root() + QStringLiteral("/bin"));
    SystemdServiceControl control;
    control.restart();
    // The unit is addressed through the user's systemd instance, and restart() reports nothing
    // back, so the record is polled here too.
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->recorded(QStringLiteral("systemctl")),
                              QStringList{QStringLiteral("--user restart varnel-service.service")}, kWait);
}

// Sets up a QCoreApplication, which supplies the event loop the waits depend on without needing a
// display. The moc output is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(SetupRunnerTest)
#include "tst_SetupRunner.moc"
