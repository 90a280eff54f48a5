// A permission request answered from the compact bar, against the real local service: the hook
// command waits while the switch is on, the chat's row shows what Claude Code asks with
// "Consenti" and "Rifiuta", and a press reaches the hook as Claude Code's decision.
#include "ServiceProcess.h"
#include "ViewTestUtil.h"
#include "model/Model.h"
#include "model/PermissionAnswers.h"
#include "views/CompactView.h"
#include "views/PermissionPanel.h"
#include "views/QuestionPanel.h"
#include "views/RowView.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Claude's two questions, the second one taking several choices.
QJsonObject questionRequest(const QString &session)
{
    const auto option = [](const char *label, const char *description) {
        return QJsonObject{{"label", label}, {"description", description}};
    };
    const QJsonArray questions{
        QJsonObject{{"question", "Quale colore preferisci?"}, {"header", "Colore"}, {"multiSelect", false},
                    {"options", QJsonArray{option("Blu", "Un blu tenue"), option("Verde", "Un verde acceso")}}},
        QJsonObject{{"question", "Quali file aggiorno?"}, {"header", "File"}, {"multiSelect", true},
                    {"options", QJsonArray{option("main.c", "Il programma"), option("util.c", ""),
                                           option("README", "La guida")}}}};
    return {{"session_id", session},
            {"hook_event_name", "PermissionRequest"},
            {"cwd", "/home/dev/" + session},
            {"transcript_path", "/home/dev/.claude/projects/x/" + session + ".jsonl"},
            {"permission_mode", "default"},
            {"tool_name", "AskUserQuestion"},
            {"tool_input", QJsonObject{{"questions", questions}}}};
}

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
    void questionsAnsweredFromTheBar_data();
    void questionsAnsweredFromTheBar();

private:
    // Starts the hook command for a permission request; it waits for an answer.
    QProcess *waitingHook(const QJsonObject &payload);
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
    actions.answerPermission = [this](const QString &requestId, bool allow, const QStringList &answers) {
        m_answers->answer(requestId, allow, PermissionAnswers::Origin::Bar, answers);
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

QProcess *PermissionRow::waitingHook(const QJsonObject &payload)
{
    auto *hook = new QProcess;
    m_hooks.append(hook);
    hook->setProcessEnvironment(m_service.environment());
    hook->start(ServiceProcess::binary(), {QStringLiteral("hook")});
    hook->write(QJsonDocument(payload).toJson(QJsonDocument::Compact));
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
    QProcess *hook = waitingHook(permissionRequest(session, QStringLiteral("make deploy --to ") + behavior));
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

void PermissionRow::questionsAnsweredFromTheBar_data()
{
    // How the user answers the second question: by its options, or in words of their own.
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<QString>("ownWords");
    QTest::addColumn<QString>("secondAnswer");
    QTest::newRow("two choices") << QStringList{"main.c", "README"} << QString() << "main.c, README";
    QTest::newRow("own words") << QStringList() << "  Solo i test   nuovi " << "Solo i test nuovi";
}

void PermissionRow::questionsAnsweredFromTheBar()
{
    QFETCH(QStringList, choices);
    QFETCH(QString, ownWords);
    QFETCH(QString, secondAnswer);
    const QString session = QStringLiteral("bar-question-") + QString::number(QTest::currentDataTag()[0]);
    const QJsonObject payload = questionRequest(session);
    QProcess *hook = waitingHook(payload);
    RowView *row = rowFor(session);
    QVERIFY(row);
    PermissionPanel *panel = row->permissionPanel();
    QVERIFY(panel->isVisibleTo(row));
    // A question is answered by its options, never with "Consenti" or "Rifiuta".
    QVERIFY(!panel->allowButton()->isVisibleTo(row));
    QuestionPanel *questions = panel->questionPanel();
    QVERIFY(questions->isVisibleTo(row));
    QCOMPARE(questions->headerLabel()->text(), QStringLiteral("Colore (1 di 2)"));
    QCOMPARE(questions->questionLabel()->text(), QStringLiteral("Quale colore preferisci?"));
    QCOMPARE(questions->optionButtons().size(), 2);
    QVERIFY(!questions->confirmButton()->isVisibleTo(row));
    // The option's description shows once the panel has laid out the step (a poll may rebuild it).
    const auto describesGreen = [questions] {
        const QList<QLabel *> descriptions = questions->findChildren<QLabel *>();
        return std::any_of(descriptions.begin(), descriptions.end(), [questions](QLabel *l) {
            return l->text() == QLatin1String("Un verde acceso") && l->isVisibleTo(questions);
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(describesGreen(), 10000);

    QSignalSpy answered(m_answers.get(), &PermissionAnswers::answered);
    QTest::mouseClick(questions->optionButtons().at(1), Qt::LeftButton);
    // The first answer alone sends nothing: the second question follows.
    QCOMPARE(questions->headerLabel()->text(), QStringLiteral("File (2 di 2)"));
    QCOMPARE(questions->optionButtons().size(), 3);
    QVERIFY(questions->confirmButton()->isVisibleTo(row));
    QVERIFY(!questions->confirmButton()->isEnabled());
    // Enter in the field answers nothing; only the button does.
    questions->ownAnswerField()->setFocus();
    QTest::keyClick(questions->ownAnswerField(), Qt::Key_Return);
    QVERIFY(!answered.wait(300));
    if (!choices.isEmpty()) {
        for (QPushButton *option : questions->optionButtons())
            if (choices.contains(option->text()))
                QTest::mouseClick(option, Qt::LeftButton);
        QTest::mouseClick(questions->confirmButton(), Qt::LeftButton);
    } else {
        QVERIFY(!questions->sendOwnAnswerButton()->isEnabled());
        QTest::keyClicks(questions->ownAnswerField(), ownWords);
        QTest::mouseClick(questions->sendOwnAnswerButton(), Qt::LeftButton);
    }
    QVERIFY(answered.wait(10000));
    QCOMPARE(answered.first().at(1).toBool(), true);
    QVERIFY(!questions->isEnabled());
    QVERIFY2(hook->waitForFinished(10000), "the hook never ended after the answer");
    QCOMPARE(hook->exitCode(), 0);
    const QByteArray printed = hook->readAllStandardOutput();
    const QJsonObject decision = QJsonDocument::fromJson(printed)
                                     .object().value("hookSpecificOutput").toObject().value("decision").toObject();
    QVERIFY2(!decision.isEmpty(), printed.constData());
    QCOMPARE(decision.value("behavior").toString(), QStringLiteral("allow"));
    QJsonObject expected = payload.value("tool_input").toObject();
    expected.insert("answers", QJsonObject{{"Quale colore preferisci?", "Verde"}, {"Quali file aggiorno?", secondAnswer}});
    QCOMPARE(decision.value("updatedInput").toObject(), expected);
    QVERIFY(pollOnce(*m_model));
    QVERIFY(!row->permissionPanel()->isVisibleTo(row));
}

QTEST_MAIN(PermissionRow)
#include "tst_permission_row.moc"
