// The chat row's menu against the real local service: each item sends its request, and the
// service's next answer shows the chat marked, unmarked or hidden.
#include "TestMenus.h"
#include "ServiceProcess.h"
#include "ViewTestUtil.h"
#include "model/Model.h"
#include "views/CompactView.h"
#include "views/RowView.h"

#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

QJsonObject hookPayload(const QString &session, const QString &event, const QJsonObject &extra = {})
{
    QJsonObject o{{"session_id", session},
                  {"hook_event_name", event},
                  {"cwd", "/home/dev/" + session},
                  {"transcript_path", "/home/dev/.claude/projects/x/" + session + ".jsonl"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

} // namespace

class RowMenusService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void itemsReachTheService_data();
    void itemsReachTheService();

private:
    // The chat with this id in the service's own answer.
    QJsonObject serviceChat(const QString &id);
    // The row view of a chat in the bar, after a fresh poll.
    RowView *rowFor(const QString &id);

    ServiceProcess m_service;
    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Model> m_model;
    std::unique_ptr<CompactView> m_view;
};

void RowMenusService::initTestCase()
{
    QVERIFY2(QFile::exists(ServiceProcess::binary()), qPrintable(ServiceProcess::binary()));
    QVERIFY(m_service.start());
    qputenv("VARNEL_BASE", m_service.base().toUtf8());
    // Three chats: one at work, one asking for a confirmation, one finished.
    QVERIFY(m_service.hook(hookPayload("work", "SessionStart", {{"source", "startup"}})));
    QVERIFY(m_service.hook(hookPayload("work", "UserPromptSubmit", {{"prompt", "run the tests"}})));
    QVERIFY(m_service.hook(hookPayload("ask", "SessionStart", {{"source", "startup"}})));
    QVERIFY(m_service.hook(hookPayload("ask", "UserPromptSubmit", {{"prompt", "clean up"}})));
    QVERIFY(m_service.hook(hookPayload("ask", "Notification", {{"notification_type", "permission_prompt"},
                                                                {"message", "Claude needs your permission to use Bash"}})));
    QVERIFY(m_service.hook(hookPayload("done", "SessionStart", {{"source", "startup"}})));
    QVERIFY(m_service.hook(hookPayload("done", "UserPromptSubmit", {{"prompt", "write docs"}})));
    QVERIFY(m_service.hook(hookPayload("done", "Stop", {{"stop_hook_active", false}})));

    // The service takes the hooks' spool in on its own time.
    QTRY_COMPARE_WITH_TIMEOUT(m_service.get(QStringLiteral("/api/state")).value("sessions").toArray().size(), 3, 15000);
    m_settings = std::make_unique<QSettings>(m_dir.filePath("s.ini"), QSettings::IniFormat);
    m_model = std::make_unique<Model>();
    m_view = std::make_unique<CompactView>(*m_model, *m_settings, nullptr, CompactView::Actions{}, true);
    m_view->show();
    QVERIFY(pollOnce(*m_model));
    QCOMPARE(m_view->rowViews().size(), 3);
}

QJsonObject RowMenusService::serviceChat(const QString &id)
{
    const QJsonArray sessions = m_service.get(QStringLiteral("/api/state")).value("sessions").toArray();
    for (const QJsonValue &s : sessions)
        if (s.toObject().value("id").toString().contains(id))
            return s.toObject();
    return {};
}

RowView *RowMenusService::rowFor(const QString &id)
{
    if (!pollOnce(*m_model))
        return nullptr;
    for (RowView *row : m_view->rowViews())
        if (row->row().id.contains(id))
            return row;
    return nullptr;
}

void RowMenusService::itemsReachTheService_data()
{
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("manual"); // the mark the service then reports; "" for none
    QTest::addColumn<QString>("vis");
    // In this order: each step starts from what the one before left.
    QTest::newRow("asking chat: read") << "ask" << "Segna come letta" << "done" << "visible";
    QTest::newRow("marked chat: undo") << "ask" << "Annulla segno (torna allo stato reale)" << "" << "visible";
    QTest::newRow("working chat: to be read") << "work" << "Segna come da leggere" << "needs" << "visible";
    QTest::newRow("finished chat: to be read") << "done" << "Segna come da leggere" << "needs" << "visible";
    QTest::newRow("finished chat: hidden") << "done" << "Rimuovi dal widget" << "needs" << "hidden";
}

void RowMenusService::itemsReachTheService()
{
    QFETCH(QString, chat);
    QFETCH(QString, item);
    QFETCH(QString, manual);
    QFETCH(QString, vis);
    RowView *row = rowFor(chat);
    QVERIFY(row);
    std::unique_ptr<QMenu> menu(row->contextMenu());
    QAction *action = findAction(menu.get(), item);
    QVERIFY2(action, qPrintable(item));
    QSignalSpy polled(m_model.get(), &Model::polled);
    action->trigger();
    // The model polls again when the request is done.
    QVERIFY(polled.wait(10000));

    const QJsonObject state = serviceChat(chat);
    QVERIFY(!state.isEmpty());
    QCOMPARE(state.value("vis").toString(), vis);
    const QJsonValue mark = state.value("manual");
    QCOMPARE(mark.isObject() ? mark.toObject().value("mode").toString() : QString(), manual);
    if (vis == QLatin1String("hidden")) {
        QVERIFY(pollOnce(*m_model));
        for (RowView *r : m_view->rowViews())
            QVERIFY(!r->row().id.contains(chat));
    }
}

QTEST_MAIN(RowMenusService)
#include "tst_rowmenus_service.moc"
