// The whole chain with the real programs: the local service on a free port, fed by its own hook and
// status-line commands with payloads shaped as Claude Code sends them, and the application as
// main() builds it (DesktopApp) in this process, on the private display and session bus, with a
// notification server and a tray host of the test's own on that bus and a private PulseAudio with
// a null sink for its sounds.
//
// Steps are counted in the application's polls, never in seconds. Screenshots of every step go
// to build/artifacts/e2e/.
#include "TestMenus.h"
#include "DesktopAppSetup.h"
#include "DesktopBus.h"
#include "ProcessMaps.h"
#include "PulseNullSink.h"
#include "Screenshots.h"
#include "app/DesktopApp.h"
#include "app/MainWindow.h"
#include "app/PanelController.h"
#include "app/StatusTitle.h"
#include "model/Model.h"
#include "views/CompactView.h"
#include "views/LimitsView.h"
#include "views/RowView.h"
#include "views/TextLine.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString kChat = QStringLiteral("5f1c2a40-7d3e-4c11-9a2b-0e6f4d8c1a11");
const QString kOther = QStringLiteral("a83e0b52-1f6d-4e2a-8c7b-3d9e5f2a6b04");

QJsonObject bashTool(const QString &sid, const QString &event)
{
    return hookPayload(sid, event,
                       {{"tool_name", "Bash"},
                        {"tool_input", QJsonObject{{"command", "make test"}, {"description", "Run tests"}}}});
}

QJsonObject statusLine(const QString &sid, double contextPct, double fivePct, double weekPct)
{
    const double now = double(QDateTime::currentSecsSinceEpoch());
    return {{"session_id", sid},
            {"transcript_path", "/home/ada/.claude/projects/x/" + sid + ".jsonl"},
            {"cwd", "/home/ada/src/orbit"},
            {"version", "2.0.14"},
            {"model", QJsonObject{{"id", "claude-opus-4-1"}, {"display_name", "Opus 4.1"}}},
            {"workspace", QJsonObject{{"current_dir", "/home/ada/src/orbit"}, {"project_dir", "/home/ada/src/orbit"}}},
            {"context_window", QJsonObject{{"context_window_size", 200000}, {"used_percentage", contextPct}}},
            {"rate_limits", QJsonObject{{"five_hour", QJsonObject{{"used_percentage", fivePct}, {"resets_at", now + 7200}}},
                                        {"seven_day", QJsonObject{{"used_percentage", weekPct},
                                                                  {"resets_at", now + 3 * 86400}}}}}};
}

} // namespace

class EndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_settingsDir;
    ServiceProcess m_service;
    PulseNullSink m_pulse;
    TrayHost m_tray;
    QDBusConnection m_serverBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                                QStringLiteral("notification-server"));
    NotificationServer m_banners;
    std::unique_ptr<DesktopApp> m_app;
    std::unique_ptr<QSignalSpy> m_sounds;
    QDir m_artifacts;
    int m_shot = 0;

    Model &model() { return *m_app->delegate().model(); }
    CompactView &bar() { return *m_app->delegate().panel()->compact(); }
    QString trayText() { return plainText(m_app->delegate().statusTitleShown()); }

    RowView *rowFor(const QString &id)
    {
        for (RowView *v : bar().rowViews())
            if (v->row().id == id && v->isVisibleTo(&bar()))
                return v;
        return nullptr;
    }

    // The status item of this process: other tests on the same bus may show theirs as well.
    QString ownTrayItem() const
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        for (const QString &item : m_tray.items())
            if (bus->servicePid(item).value() == uint(QCoreApplication::applicationPid()))
                return item;
        return QString();
    }

    // Waits for `count` polls of the application to finish. A poll that was already on its way
    // when the caller changed something may miss the change; the one after cannot.
    bool polls(int count)
    {
        QSignalSpy polled(&model(), &Model::polled);
        return QTest::qWaitFor([&] { return polled.size() >= count; }, 20000 * count);
    }

    QList<NotifyCall> bannersTitled(const QString &title) const
    {
        QList<NotifyCall> out;
        for (const NotifyCall &c : m_banners.calls)
            if (c.summary.startsWith(title))
                out << c;
        return out;
    }

    // Saves what the display shows, as a user would see it, and the bar on its own. False (with the
    // reason) when either picture shows nothing: a picture left for people must never be blank.
    bool screenshot(const QString &step)
    {
        QApplication::processEvents();
        const QString name = QStringLiteral("%1-%2").arg(++m_shot, 2, 10, QLatin1Char('0')).arg(step);
        QScreen *screen = QGuiApplication::primaryScreen();
        if (!screen)
            return false;
        const QImage shown = screen->grabWindow(0).toImage();
        const QImage alone = bar().grab().toImage();
        shown.save(m_artifacts.filePath(name + QStringLiteral("-screen.png")));
        alone.save(m_artifacts.filePath(name + QStringLiteral("-bar.png")));
        // On the screen it is the bar's own place that must show something.
        const QRect place(bar().mapToGlobal(QPoint(0, 0)) - screen->geometry().topLeft(), bar().size());
        for (const QString &why : {blankness(alone), blankness(shown, place)}) {
            if (!why.isEmpty()) {
                qWarning("%s: %s", qPrintable(name), qPrintable(why));
                return false;
            }
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under scripts/with-session");
        QVERIFY(m_settingsDir.isValid());
        m_artifacts = QDir(qEnvironmentVariable("VARNEL_BINARY_DIR", QStringLiteral(".")) + QStringLiteral("/artifacts/e2e"));
        QVERIFY(m_artifacts.mkpath(QStringLiteral(".")));
        // Only this run's pictures.
        for (const QString &old : m_artifacts.entryList({QStringLiteral("*.png")}, QDir::Files))
            m_artifacts.remove(old);

        // The desktop around the application.
        QVERIFY(m_banners.registerOn(m_serverBus));
        QVERIFY(m_tray.start());
        QString why;
        QVERIFY2(m_pulse.start(&why), qPrintable(why));

        // Claude Code's side: one chat already at work before the application starts, so the
        // first poll finds it (a chat already there is no news).
        QVERIFY(m_service.start());
        QVERIFY(m_service.hook(hookPayload(kChat, QStringLiteral("SessionStart"), {{"source", "startup"}})));
        QVERIFY(m_service.hook(hookPayload(kChat, QStringLiteral("UserPromptSubmit"),
                                           {{"prompt", "Rifai il parser delle date"}})));
        QVERIFY(m_service.statusline(statusLine(kChat, 42, 37, 61)));
        QVERIFY(m_service.hook(bashTool(kChat, QStringLiteral("PreToolUse"))));

        // The user's side: a settings folder of the test's own, set up already, with banners and
        // the outage announcement switched on (they are off out of the box).
        prepareDesktopApp(m_service, m_settingsDir.path(), {SoundEvent::Offline});
        m_app = std::make_unique<DesktopApp>();
        m_sounds = std::make_unique<QSignalSpy>(&m_app->audio(), &OnDemandAudioPlayer::started);

        m_app->launch();
        QVERIFY(polls(2));
        // The main window closed, as a user does: the compact bar comes forward.
        m_app->delegate().mainWindow()->close();
        QVERIFY(polls(1));
    }

    void cleanupTestCase()
    {
        m_sounds.reset();
        m_app.reset();
        m_banners.unregisterFrom(m_serverBus);
        m_service.stop();
        m_pulse.stop();
    }

    void workingChatShows()
    {
        RowView *row = rowFor(kChat);
        QVERIFY(row);
        QCOMPARE(row->row().state, QStringLiteral("working"));
        QCOMPARE(row->titleLine()->text(), QStringLiteral("Rifai il parser delle date"));
        QCOMPARE(row->projectLine()->text(), QStringLiteral("orbit"));
        QCOMPARE(row->contextLabel()->text(), QStringLiteral("42%"));
        QCOMPARE(trayText(), QStringLiteral(" 1"));
        QVERIFY(m_banners.calls.isEmpty());
        QCOMPARE(m_sounds->size(), 0);
        // Nothing has sounded: the sound module, and Qt Multimedia with it, is not loaded yet.
        QVERIFY(!processMaps(QStringLiteral("libQt6Multimedia.so")));
        // The update check at launch (to an https address that refuses) ran in its own program:
        // TLS never loaded in here.
        QVERIFY(!processMaps(QStringLiteral("libssl.so")));

        // The plan limits from the status line.
        const QList<LimitRowView *> limits = bar().limitsView()->rows();
        QCOMPARE(limits.size(), 2);
        QCOMPARE(limits.at(0)->pctLabel()->text(), QStringLiteral("37%"));
        QCOMPARE(limits.at(1)->pctLabel()->text(), QStringLiteral("61%"));
        QVERIFY(!limits.at(0)->resetLabel()->text().isEmpty());
        QVERIFY(screenshot(QStringLiteral("working")));
    }

    void permissionRequestReachesBarTrayBannerAndSound()
    {
        QVERIFY(m_service.hook(hookPayload(kChat, QStringLiteral("PermissionRequest"),
                                           {{"tool_name", "Bash"},
                                            {"tool_input", QJsonObject{{"command", "rm -rf build"}}}})));
        QVERIFY(m_service.hook(hookPayload(kChat, QStringLiteral("Notification"),
                                           {{"message", "Claude needs your permission to use Bash"},
                                            {"notification_type", "permission_prompt"}})));
        // Within one poll of the application (after one that may have been under way).
        QVERIFY(polls(2));
        RowView *row = rowFor(kChat);
        QVERIFY(row);
        QCOMPARE(row->row().state, QStringLiteral("needs_you"));
        QCOMPARE(row->row().askKind, QStringLiteral("confirm"));
        QVERIFY(row->stateLabel()->isVisibleTo(row));
        QCOMPARE(trayText(), QStringLiteral(" 1!"));
        QTRY_VERIFY_WITH_TIMEOUT(TrayHost::toolTip(ownTrayItem()).contains(QStringLiteral("Varnel 1!")), 20000);
        QVERIFY(screenshot(QStringLiteral("needs-you")));

        // After the settle time: one banner and one sound, and no more while nothing changes.
        QTRY_COMPARE_WITH_TIMEOUT(m_banners.calls.size(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_sounds->size(), 1, 30000);
        QVERIFY(polls(4));
        QCOMPARE(m_banners.calls.size(), 1);
        QCOMPARE(m_sounds->size(), 1);
        const NotifyCall &banner = m_banners.calls.first();
        QCOMPARE(banner.summary, QStringLiteral("Da confermare"));
        QVERIFY2(banner.body.contains(QStringLiteral("Rifai il parser delle date")), qPrintable(banner.body));
        QCOMPARE(m_sounds->first().first().toString(), QStringLiteral("tone:alert"));
        QVERIFY(processMaps(QStringLiteral("libQt6Multimedia.so")));
        QVERIFY(screenshot(QStringLiteral("alerted")));
    }

    void markReadFromTheRowMenu()
    {
        RowView *row = rowFor(kChat);
        QVERIFY(row);
        std::unique_ptr<QMenu> menu(row->contextMenu());
        QAction *read = findAction(menu.get(), QStringLiteral("Segna come letta"));
        QVERIFY(read);
        read->trigger();

        // The service has it...
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (const QJsonValue &s : m_service.get(QStringLiteral("/api/state")).value(QStringLiteral("sessions")).toArray())
                if (s[QStringLiteral("id")].toString() == kChat)
                    return s[QStringLiteral("manual")][QStringLiteral("mode")].toString() == QLatin1String("done");
            return false;
        }(), 20000);
        // ...and the bar and the tray show it after the next poll.
        QVERIFY(polls(2));
        row = rowFor(kChat);
        QVERIFY(row);
        QCOMPARE(row->row().manual.value_or(QString()), QStringLiteral("done"));
        QVERIFY(!row->row().needs());
        QCOMPARE(trayText(), QStringLiteral(" 0"));
        QCOMPARE(m_banners.calls.size(), 1);
        QVERIFY(screenshot(QStringLiteral("marked-read")));
    }

    void stoppedServiceGoesOfflineAndIsAnnouncedOnce()
    {
        QVERIFY(model().online());
        const int bannersBefore = int(m_banners.calls.size());
        m_service.stop();

        QVERIFY(QTest::qWaitFor([&] { return !model().online(); }, 30000));
        // The rows stay, dimmed by the offline word in the header.
        QVERIFY(rowFor(kChat));
        bool offlineShown = false;
        for (QLabel *label : bar().findChildren<QLabel *>())
            if (label->text() == QLatin1String("offline") && label->isVisibleTo(&bar()))
                offlineShown = true;
        QVERIFY(offlineShown);
        QVERIFY(screenshot(QStringLiteral("offline")));

        // After ten seconds without an answer, the outage is announced, once.
        QTRY_VERIFY_WITH_TIMEOUT(!bannersTitled(QStringLiteral("Servizio non raggiungibile")).isEmpty(), 60000);
        QVERIFY(polls(4));
        QCOMPARE(bannersTitled(QStringLiteral("Servizio non raggiungibile")).size(), 1);
        QCOMPARE(int(m_banners.calls.size()), bannersBefore + 1);
        QVERIFY(screenshot(QStringLiteral("outage-announced")));
    }

    void restartedServiceBringsEverythingBackWithoutAStorm()
    {
        // Back after the outage: the same chats, online again, and nothing announced anew.
        const int banners = int(m_banners.calls.size());
        const int sounds = int(m_sounds->size());
        QVERIFY(m_service.start());
        QVERIFY(QTest::qWaitFor([&] { return model().online(); }, 30000));
        QVERIFY(polls(3));
        QVERIFY(rowFor(kChat));
        QCOMPARE(rowFor(kChat)->row().manual.value_or(QString()), QStringLiteral("done"));

        // A second chat while all is well, then a restart in the middle of the polling: the
        // rows stay through the gap and come back as they were.
        QVERIFY(m_service.hook(hookPayload(kOther, QStringLiteral("SessionStart"), {{"source", "startup"}})));
        QVERIFY(m_service.hook(hookPayload(kOther, QStringLiteral("UserPromptSubmit"), {{"prompt", "Scrivi i test"}})));
        QVERIFY(m_service.hook(bashTool(kOther, QStringLiteral("PreToolUse"))));
        QVERIFY(polls(2));
        QVERIFY(rowFor(kOther));
        // The new chat is news: exactly one "Nuova chat" banner.
        QTRY_COMPARE_WITH_TIMEOUT(bannersTitled(QStringLiteral("Nuova chat")).size(), 1, 30000);
        const int settled = int(m_banners.calls.size());
        const int settledSounds = int(m_sounds->size());
        QCOMPARE(settled, banners + 1);

        for (int round = 0; round < 3; ++round) {
            m_service.stop();
            QVERIFY(rowFor(kChat) && rowFor(kOther));
            QVERIFY(m_service.start());
            QVERIFY(QTest::qWaitFor([&] { return model().online(); }, 30000));
            QVERIFY(polls(2));
            QVERIFY(rowFor(kChat));
            QVERIFY(rowFor(kOther));
        }
        QVERIFY(polls(4));
        QCOMPARE(int(m_banners.calls.size()), settled);
        QCOMPARE(int(m_sounds->size()), settledSounds);
        QVERIFY(settledSounds >= sounds);
        QVERIFY(screenshot(QStringLiteral("back-online")));
    }
};

QTEST_MAIN(EndToEnd)
#include "tst_end_to_end.moc"
