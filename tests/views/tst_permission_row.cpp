// A permission request answered from the compact bar, against the real local service: the hook
// command waits while the switch is on, the chat's row shows what Claude Code asks with
// "Consenti" and "Rifiuta", and a press reaches the hook as Claude Code's decision.
#include "ServiceProcess.h"
#include "ViewTestUtil.h"
#include "model/Model.h"
#include "model/PermissionAnswers.h"
#include "views/CompactView.h"
#include "views/PermissionPanel.h"
#include "views/RowView.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QJsonObject permissionRequest(const QString &session, const QString &command)
{
    return {{"session_id", session},
            {"hook_event_name", "PermissionRequest"},
            {"cwd", "/home/dev/" + session},
            {"transcript_path", "/home/dev/.claude/projects/x/" + session + ".jsonl"},
            {"permission_mode", "default"},
            {"tool_name", "Bash"},
            {"tool_input", QJsonObject{{"command", command}, {"description", "Rilascia"}}}};
}

} // namespace

class PermissionRow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void answeredFromTheBar_data();
    void answeredFromTheBar();

private:
    // Starts the hook command for a permission request; it waits for an answer.
    QProcess *waitingHook(const QString &session, const QString &command);
    RowView *rowFor(const QString &id);

    ServiceProcess m_service;
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Model> m_model;
    std::unique_ptr<PermissionAnswers> m_answers;
    std::unique_ptr<CompactView> m_view;
    QList<QProcess *> m_hooks;
};

void PermissionRow::initTestCase()
{
    QVERIFY2(QFile::exists(ServiceProcess::binary()), qPrintable(ServiceProcess::binary()));
    QVERIFY(m_service.start());
    qputenv("VARNEL_BASE", m_service.base().toUtf8());
    m_settings = std::make_unique<QSettings>(m_dir.filePath("s.ini"), QSettings::IniFormat);
    m_answers = std::make_unique<PermissionAnswers>(*m_settings, m_service.home());
    QSignalSpy sent(m_answers.get(), &PermissionAnswers::switchSent);
    m_answers->setEnabled(true);
    QVERIFY(sent.wait(10000));
    QCOMPARE(sent.first(), (QVariantList{true, true}));
    QVERIFY(QFile::exists(m_service.home() + "/.claude/tavrin/answer-permissions"));

    m_model = std::make_unique<Model>();
    CompactView::Actions actions;
    actions.answerPermission = [this](const QString &requestId, bool allow) {
        m_answers->answer(requestId, allow, PermissionAnswers::Origin::Bar);
    };
    m_view = std::make_unique<CompactView>(*m_model, *m_settings, nullptr, std::move(actions), true);
    m_view->show();
}

void PermissionRow::cleanupTestCase()
{
    for (QProcess *hook : std::as_const(m_hooks)) {
        if (hook->state() != QProcess::NotRunning) {
            hook->kill();
            hook->waitForFinished(5000);
        }
        delete hook;
    }
}

QProcess *PermissionRow::waitingHook(const QString &session, const QString &command)
{
    auto *hook = new QProcess;
    m_hooks.append(hook);
    hook->setProcessEnvironment(m_service.environment());
    hook->start(ServiceProcess::binary(), {QStringLiteral("hook")});
    hook->write(QJsonDocument(permissionRequest(session, command)).toJson(QJsonDocument::Compact));
    hook->closeWriteChannel();
    return hook;
}

RowView *PermissionRow::rowFor(const QString &id)
{
    for (int tries = 0; tries < 50; ++tries) {
        if (!pollOnce(*m_model))
            return nullptr;
        for (RowView *row : m_view->rowViews())
            if (row->row().id == id && row->row().permission)
                return row;
        QTest::qWait(100);
    }
    return nullptr;
}

void PermissionRow::answeredFromTheBar_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("behavior");
    QTest::newRow("Consenti") << "Consenti" << "allow";
    QTest::newRow("Rifiuta") << "Rifiuta" << "deny";
}

void PermissionRow::answeredFromTheBar()
{
    QFETCH(QString, button);
    QFETCH(QString, behavior);
    const QString session = QStringLiteral("bar-") + behavior;
    QProcess *hook = waitingHook(session, QStringLiteral("make deploy --to ") + behavior);
    RowView *row = rowFor(session);
    QVERIFY(row);
    PermissionPanel *panel = row->permissionPanel();
    QVERIFY(panel->isVisibleTo(row));
    QCOMPARE(panel->requestLabel()->text(), QStringLiteral("Bash: make deploy --to %1\nRilascia").arg(behavior));
    QPushButton *pressed = button == QLatin1String("Consenti") ? panel->allowButton() : panel->denyButton();
    QCOMPARE(pressed->text(), button);

    // A press lands only on a button laid out on the screen: on a busy machine the layout of the
    // row that just grew its panel may still be on its way.
    QTRY_VERIFY_WITH_TIMEOUT(pressed->isVisible() && pressed->isEnabled() && !pressed->rect().isEmpty(), 10000);
    QSignalSpy answered(m_answers.get(), &PermissionAnswers::answered);
    QTest::mouseClick(pressed, Qt::LeftButton);
    QVERIFY(answered.wait(10000));
    QCOMPARE(answered.first().at(1).toBool(), true);
    QVERIFY(hook->waitForFinished(10000));
    QCOMPARE(hook->exitCode(), 0);
    const QJsonObject out = QJsonDocument::fromJson(hook->readAllStandardOutput()).object();
    QCOMPARE(out.value("hookSpecificOutput").toObject().value("decision").toObject().value("behavior").toString(),
             behavior);
    // The request is gone from the row at the next poll, and a second answer is refused.
    QVERIFY(pollOnce(*m_model));
    QVERIFY(!row->permissionPanel()->isVisibleTo(row));
    m_answers->answer(answered.first().at(0).toString(), true, PermissionAnswers::Origin::Bar);
    QVERIFY(answered.wait(10000));
    QCOMPARE(answered.last().at(1).toBool(), false);
}

QTEST_MAIN(PermissionRow)
#include "tst_permission_row.moc"
