// The "Macchine" section of the general settings against the real local service, and
// "Installa su questa macchina" end to end: the real installer run over a real sshd into a second
// HOME that plays the remote user, whose own real service then shows up connected.
#include "Payloads.h"
#include "ServiceHarness.h"
#include "ServiceProcess.h"
#include "SshServer.h"
#include "app/SetupPrompts.h"
#include "model/Model.h"
#include "setup/RemoteInstall.h"
#include "setup/Setup.h"
#include "views/MachinesSection.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Finds a row by its object name and its "machine" property; nullptr when the section lists no
// such machine.
QWidget *machineRow(QWidget *section, const QString &name)
{
    for (QWidget *row : section->findChildren<QWidget *>(QStringLiteral("machine")))
        if (row->property("machine").toString() == name)
            return row;
    return nullptr;
}

// A missing row reads as an empty string, so the polling comparisons below keep waiting for a row
// that isn't there yet instead of dereferencing null.
QString machineState(QWidget *section, const QString &name)
{
    QWidget *row = machineRow(section, name);
    return row ? row->findChild<QLabel *>(QStringLiteral("machineState"))->text() : QString();
}

} // namespace

// Goes from the plain comparison of system names, through the whole add, install, connect and
// remove path, to a destination refused before any connection.
class RemoteSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs this table with the test of the same name without "_data" and runs that once
    // per row.
    void systemsMatchUnderEveryNameOfTheProcessor_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("same");
        QTest::newRow("same") << "Linux x86_64" << "Linux x86_64" << true;
        // Two names for one processor count as equal, so "amd64" matches "x86_64", but the system
        // name before it must match too.
        QTest::newRow("amd64") << "Linux amd64" << "Linux x86_64" << true;
        QTest::newRow("aarch64 is arm64") << "Linux aarch64" << "Linux arm64" << true;
        QTest::newRow("other processor") << "Linux aarch64" << "Linux x86_64" << false;
        QTest::newRow("other system") << "Darwin x86_64" << "Linux x86_64" << false;
        QTest::newRow("no answer") << "" << "Linux x86_64" << false;
        // The answer is compared whole: a greeting printed ahead of the right line makes it a
        // mismatch.
        QTest::newRow("chatter") << "Welcome!\nLinux x86_64" << "Linux x86_64" << false;
    }
    void systemsMatchUnderEveryNameOfTheProcessor()
    {
        QFETCH(QString, remote);
        QFETCH(QString, local);
        QTEST(sameSystem(remote, local), "same");
    }

    // Two services run here, one in each HOME, joined only by the sshd between them. The steps
    // build on each other: the chat sent to the remote service at the start is the one looked for
    // in the local model after the install.
    void addInstallAndRemoveAMachine()
    {
        using namespace varnel::test;
        if (!SshServer::available())
            QSKIP("openssh-server is not installed (scripts/packages.d/ssh.txt)");
        // The remote user: a second HOME with its own service (the installer there finds no
        // systemd session, so the test starts it, as the user would).
        TempHome remoteHome;
        const int remotePort = freePort();
        // A class of this name exists both in the test namespace and globally, so each use is
        // qualified; the other one, below, runs the local service.
        varnel::test::ServiceProcess remote(remoteHome.path(), remotePort);
        QVERIFY(remote.start());
        // Gives the remote service a chat with id r1 before anything connects to it.
        QVERIFY(runBinary({"hook"}, promptPayload("r1", "Controlla i log").dump(), remoteHome.path(), remotePort).exitCode == 0);
        TempHome sshFolder;
        // Sessions get the remote service's port through VARNEL_BASE, so what runs over ssh talks
        // to that service and not the local one. Declared after both folders, the server is also
        // destroyed before them.
        SshServer sshd(sshFolder.path(), remoteHome.path(), "http://127.0.0.1:" + std::to_string(remotePort));
        QVERIFY(sshd.start());
        // Must precede the start of the local service, which takes its environment from this
        // process when it is launched.
        qputenv("VARNEL_SSH_CONFIG", QByteArray::fromStdString(sshd.clientConfig()));

        ::ServiceProcess local;
        QVERIFY(local.start());
        qputenv("VARNEL_BASE", local.base().toUtf8());
        Model model;
        model.start();
        Setup setup;
        setup.setResourcesDir(qEnvironmentVariable("VARNEL_BINARY_DIR") + QStringLiteral("/share/varnel"));
        QVERIFY(setup.available());
        RemoteInstall installer(setup);
        // The callback captures `section` inside its own initializer, which works because it is
        // only called on a later click, when construction is over.
        MachinesSection section(&model, &installer, [&](const QString &destination) {
            SetupPrompts::installOnMachine(&section, installer, &model, destination);
        });
        section.resize(480, 400);
        // isVisible() is true only for widgets in a shown window, so the checks on labels below
        // depend on this.
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section, 30000));

        auto *field = section.findChild<QLineEdit *>(QStringLiteral("machineDestination"));
        auto *add = section.findChild<QPushButton *>(QStringLiteral("machineAdd"));
        auto *error = section.findChild<QLabel *>(QStringLiteral("machineError"));
        // A destination ssh would read as an option is refused, and the service says why.
        field->setText(QStringLiteral("-oProxyCommand=touch /tmp/varnel-pwned"));
        add->click();
        // The refusal arrives after the click has returned, hence the polling.
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 10000);
        QVERIFY2(error->text().contains(QStringLiteral("«-»")), qPrintable(error->text()));
        QVERIFY(!machineRow(&section, field->text()));

        field->setText(QString::fromLatin1(SshServer::kAlias));
        add->click();
        // sshd lets the client in, but no service has been installed in that HOME yet, so the row
        // appears with this state and not as connected.
        QTRY_COMPARE_WITH_TIMEOUT(machineState(&section, SshServer::kAlias), QStringLiteral("servizio non installato"), 40000);
        QVERIFY(error->isHidden());
        QVERIFY(field->text().isEmpty());

        machineRow(&section, SshServer::kAlias)->findChild<QPushButton *>(QStringLiteral("machineInstall"))->click();
        // The install has to be under way when click() returns; otherwise the wait below would
        // pass at once without having waited for anything.
        QVERIFY(installer.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!installer.busy(), 120000);
        // With no message at all, the comparison fails against an empty string and shows it,
        // instead of reading an empty optional.
        QCOMPARE(installer.message().value_or(QString()), QStringLiteral("Installato su «remote-test»."));
        // Warnings (no systemd session over there) come as the setup prompts bring them.
        for (QWidget *w : QApplication::topLevelWidgets()) {
            // The warning box is optional: none is required, but one that is open must carry this
            // text, and it is closed so that it doesn't stay over the section.
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                QCOMPARE(box->text(), QStringLiteral("Installato, con un avviso"));
                box->accept();
            }
        }
        // The file lands under the second HOME, which shows that the session's HOME came from the
        // server's SetEnv and not from this account.
        const QString installed = remoteHome.path().c_str() + QStringLiteral("/.claude/tavrin/bin/varnel-service");
        QVERIFY(QFileInfo(installed).isExecutable());
        QFile settings(remoteHome.path().c_str() + QStringLiteral("/.claude/settings.json"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray hooks = settings.readAll();
        // On failure the whole settings file is printed, since either of the two names may be the
        // one missing.
        QVERIFY2(hooks.contains("varnel-service") && hooks.contains("UserPromptSubmit"), hooks.constData());
        // What was uploaded for the install must be gone once it has finished.
        QVERIFY(!QFileInfo::exists(remoteHome.path().c_str() + QStringLiteral("/.cache/varnel-install/payload")));

        // The service here reaches it at once, and its chat joins this machine's.
        QTRY_COMPARE_WITH_TIMEOUT(machineState(&section, SshServer::kAlias), QStringLiteral("collegata"), 40000);
        // A chat from another machine carries that machine in its id, so r1 over there becomes
        // "@remote-test/r1" here.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(model.rows().begin(), model.rows().end(), [](const Row &r) {
                                     return r.id == QStringLiteral("@remote-test/r1") && r.machine == QStringLiteral("remote-test");
                                 }), 10000);

        machineRow(&section, SshServer::kAlias)->findChild<QPushButton *>(QStringLiteral("machineRemove"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!machineRow(&section, SshServer::kAlias), 10000);
        // This was the only machine, so removing it must bring back the label for an empty list.
        QVERIFY(section.findChild<QLabel *>(QStringLiteral("machinesEmpty"))->isVisible());
        // The variable belongs to the whole process and would otherwise point later tests at this
        // server's config.
        qunsetenv("VARNEL_SSH_CONFIG");
    }

    void installRefusesAHostileDestination()
    {
        // A destination that is not a plain one never reaches ssh.
        Setup setup;
        setup.setResourcesDir(qEnvironmentVariable("VARNEL_BINARY_DIR") + QStringLiteral("/share/varnel"));
        RemoteInstall installer(setup);
        std::optional<SetupOutput> out;
        // `out` is checked right after the call with no event loop in between, so the refusal must
        // reach the callback before install() returns.
        installer.install(QStringLiteral("host; rm -rf ~"), [&](const SetupOutput &o) { out = o; });
        QVERIFY(out && !out->ok);
        // A refused install must not leave the installer busy.
        QVERIFY(!installer.busy());
    }
};

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// moc output for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(RemoteSettingsTest)
#include "tst_remote_settings.moc"
