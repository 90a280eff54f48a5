// A short reply typed from the compact bar into a chat's tmux pane, against the real local service
// and a real tmux server of the test's own: the chat's "client" is a small program in the pane that
// ran the real hook command (so the service recorded it as the chat's process and the pane as its
// link) and then reads what is typed. Once it hands the terminal to another process, the reply is
// refused with the service's sentence and nothing is typed.
#include "ServiceProcess.h"
#include "ViewTestUtil.h"
#include "model/Model.h"
#include "model/PermissionAnswers.h"
#include "views/CompactView.h"
#include "views/ReplyPanel.h"
#include "views/RowView.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs in the pane: the chat's hook events through the real hook command, then one line read
// from the terminal, then the terminal handed to a process group of its own.
const char kClient[] = R"PY(
import json, os, signal, subprocess, sys, time
out, hook = sys.argv[1], sys.argv[2]
def note(text):
    with open(out, "a") as f:
        f.write(text + "\n")
base = {"session_id": "reply-row", "cwd": "/home/dev/reply", "permission_mode": "default",
        "transcript_path": "/home/dev/.claude/projects/x/reply-row.jsonl"}
for extra in ({"hook_event_name": "UserPromptSubmit", "prompt": "Prepara la modifica"},
              {"hook_event_name": "Stop", "last_assistant_message": "La applico anche agli altri file?"}):
    subprocess.run([hook, "hook"], input=json.dumps(dict(base, **extra)).encode(), check=True)
note("ready")
note("got:" + sys.stdin.readline().rstrip("\n"))
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    time.sleep(100000)
    os._exit(0)
try:
    os.setpgid(child, child)
except OSError:
    pass
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
os.tcsetpgrp(0, child)
note("switched")
time.sleep(100000)
)PY";

} // namespace

class ReplyRow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void typedIntoThePaneOnlyWhileTheChatHasIt();

private:
    QString notes() const;
    bool waitForNote(const QString &note);
    RowView *replyRow();
    QStringList tmux(const QStringList &args) const;

    ServiceProcess m_service;
    QTemporaryDir m_dir{QStringLiteral("/tmp/varnel-reply-XXXXXX")};
    QString m_socket;
    bool m_tmux = false;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Model> m_model;
    std::unique_ptr<PermissionAnswers> m_answers;
    std::unique_ptr<CompactView> m_view;
};

QStringList ReplyRow::tmux(const QStringList &args) const
{
    return QStringList{QStringLiteral("-S"), m_socket} + args;
}

void ReplyRow::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tmux")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        QSKIP("tmux and python3 are needed");
    QVERIFY(m_service.start());
    qputenv("VARNEL_BASE", m_service.base().toUtf8());
    m_socket = m_dir.filePath(QStringLiteral("tmux.sock"));
    QFile script(m_dir.filePath(QStringLiteral("client.py")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(kClient);
    script.close();

    // The server takes the service's environment, so the hook in the pane feeds that service.
    QProcess start;
    start.setProcessEnvironment(m_service.environment());
    start.start(QStringLiteral("tmux"),
                tmux({QStringLiteral("-f"), QStringLiteral("/dev/null"), QStringLiteral("new-session"),
                      QStringLiteral("-d"), QStringLiteral("-x"), QStringLiteral("120"), QStringLiteral("-y"),
                      QStringLiteral("20"),
                      QStringLiteral("exec python3 %1 %2 %3")
                          .arg(script.fileName(), m_dir.filePath(QStringLiteral("notes")), ServiceProcess::binary())}));
    QVERIFY(start.waitForFinished(20000));
    QCOMPARE(start.exitCode(), 0);
    m_tmux = true;
    QVERIFY(waitForNote(QStringLiteral("ready")));

    m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
    m_answers = std::make_unique<PermissionAnswers>(*m_settings, m_service.home());
    m_model = std::make_unique<Model>();
    CompactView::Actions actions;
    actions.reply = [this](const QString &chatId, const QString &text, std::function<void(bool, const QString &)> done) {
        m_answers->reply(chatId, text, PermissionAnswers::Origin::Bar, std::move(done));
    };
    m_view = std::make_unique<CompactView>(*m_model, *m_settings, nullptr, std::move(actions), true);
    m_view->show();
}

void ReplyRow::cleanupTestCase()
{
    if (m_tmux)
        QProcess::execute(QStringLiteral("tmux"), tmux({QStringLiteral("kill-server")})); // ours, by its socket
}

QString ReplyRow::notes() const
{
    QFile file(m_dir.filePath(QStringLiteral("notes")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool ReplyRow::waitForNote(const QString &note)
{
    if (QTest::qWaitFor([&] { return notes().split(QLatin1Char('\n')).contains(note); }, 20000))
        return true;
    qWarning("waited for the pane's program to note \"%s\"; it noted: \"%s\"", qPrintable(note), qPrintable(notes()));
    return false;
}

RowView *ReplyRow::replyRow()
{
    for (int tries = 0; tries < 100; ++tries) {
        if (!pollOnce(*m_model))
            return nullptr;
        for (RowView *row : m_view->rowViews())
            if (row->row().id == QLatin1String("reply-row") && row->replyPanel()->isVisibleTo(row))
                return row;
        QTest::qWait(100);
    }
    return nullptr;
}

void ReplyRow::typedIntoThePaneOnlyWhileTheChatHasIt()
{
    RowView *row = replyRow();
    QVERIFY2(row, "the chat's row never offered a reply");
    QVERIFY(row->row().link.startsWith(QLatin1String("varnel-focus://tmux?")));
    ReplyPanel *reply = row->replyPanel();
    QVERIFY(!reply->sendButton()->isEnabled());
    QTest::keyClicks(reply->field(), QStringLiteral("Si, applicala"));
    // Enter in the field types nothing; only "Invia" does.
    QTest::keyClick(reply->field(), Qt::Key_Return);
    QTest::qWait(300);
    QVERIFY(!notes().contains(QLatin1String("got:")));
    QTest::mouseClick(reply->sendButton(), Qt::LeftButton);
    QVERIFY(waitForNote(QStringLiteral("got:Si, applicala")));
    QTRY_COMPARE_WITH_TIMEOUT(reply->field()->text(), QString(), 10000);
    QVERIFY(!reply->messageLabel()->isVisibleTo(reply));

    // The program hands the terminal to another process: refused, with why, and nothing typed.
    QVERIFY(waitForNote(QStringLiteral("switched")));
    QTest::keyClicks(reply->field(), QStringLiteral("Non arriva"));
    QTest::mouseClick(reply->sendButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(reply->messageLabel()->isVisibleTo(reply), 10000);
    QVERIFY2(reply->messageLabel()->text().contains(QLatin1String("primo piano")),
             qPrintable(reply->messageLabel()->text()));
    QCOMPARE(reply->field()->text(), QStringLiteral("Non arriva"));
    QProcess capture;
    capture.start(QStringLiteral("tmux"), tmux({QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-t"),
                                                QStringLiteral("%0")}));
    QVERIFY(capture.waitForFinished(10000));
    QVERIFY(!capture.readAllStandardOutput().contains("Non arriva"));
}

QTEST_MAIN(ReplyRow)
#include "tst_reply_row.moc"
