// The dashboard page served by the real local service, fed the way Claude Code feeds it: through
// the service's own `hook` and `statusline` commands.

#include "PageHarness.h"
#include "RealService.h"

#include "appearance/Palette.h"

#include <QDateTime>
#include <QFile>
#include <QUrl>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEngineView>

#include <memory>

namespace {

// Turns text into a JavaScript string literal, with quotes and escapes, ready to paste into a
// script. The text goes through a one-element array because a QJsonDocument holds only an array or
// an object at its top level. For abc the compact JSON is ["abc"], and dropping the first and last
// byte leaves "abc".
QString quoted(const QString &text)
{
    const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// Gives a JavaScript expression, not a CSS selector: callers append .querySelector(...) to it, or
// negate it to ask whether the row is gone, since it evaluates to null when no row has the id.
// JSON.stringify runs in the page and puts the quotes the attribute selector needs around the id.
QString rowSel(const QString &id)
{
    return QStringLiteral("document.querySelector('.row[data-id=' + JSON.stringify(%1) + ']')").arg(quoted(id));
}

qint64 nowSecs() { return QDateTime::currentSecsSinceEpoch(); }

// Five chats of one afternoon, each a real session id and project folder.
const QString kGateway = QStringLiteral("6f1c2a0e-4b7d-4c1e-9a55-2d8e1f0b7c31");
const QString kCleanup = QStringLiteral("a9e04c77-13f2-4e8b-b1d0-5c6f7a8b9c02");
const QString kDocs = QStringLiteral("0d3b5e1f-7a2c-4d9e-8f60-1b2c3d4e5f63");
const QString kDesign = QStringLiteral("c4f7e2a1-9b8d-4e3c-a2f1-0e9d8c7b6a54");
const QString kCompact = QStringLiteral("e1d2c3b4-a596-4877-9b6a-5c4d3e2f1a05");
const QString kFresh = QStringLiteral("b7a6c5d4-e3f2-4a1b-9c8d-7e6f5a4b3c27");
const QString kEnded = QStringLiteral("f0e1d2c3-b4a5-4968-8776-a5b4c3d2e1f6");

} // namespace

// Qt Test runs the slots in the order they are declared, and they share one service and one page,
// so each test starts from what the earlier ones left behind. markAndHideReachTheService removes a
// row, limitsRefreshReachesTheService changes a percentage, and later tests add chats of their
// own. That is why later checks compare against rowIds().size() instead of a fixed count.
// offlineWhenTheServiceStops has to stay last, because nothing can be served after it.
class PageWithServiceTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<RealService> service;
    // Loaded from pageBase(), so its requests land in service->requests(), where the tests inspect
    // them.
    std::unique_ptr<PageHarness> h;
    // The page loaded from the service itself, not through the recording pass-through.
    std::unique_ptr<PageHarness> direct;

    QString cwdOf(const QString &project) const { return QStringLiteral("/home/anna/src/") + project; }

    // Builds the fields common to the hook events and lays extra over them. The event-specific
    // keys, such as source or tool_name, come from the caller.
    QJsonObject hookPayload(const QString &sid, const QString &project, const QString &event, const QJsonObject &extra = {})
    {
        QJsonObject p{{"session_id", sid},
                      {"transcript_path", QStringLiteral("/home/anna/.claude/projects/-home-anna-src-%1/%2.jsonl").arg(project, sid)},
                      {"cwd", cwdOf(project)},
                      {"permission_mode", "default"},
                      {"hook_event_name", event}};
        // Assigning by key means an entry in extra replaces a common field of the same name rather
        // than duplicating it.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            p[it.key()] = it.value();
        return p;
    }

    bool hook(const QString &sid, const QString &project, const QString &event, const QJsonObject &extra = {})
    {
        return service->run(QStringLiteral("hook"), hookPayload(sid, project, event, extra));
    }

    // Feeds one status line update. It succeeds only if the command ran and also printed
    // something, since a status line command is expected to produce text. The remaining percentage
    // is derived from contextPct, so 72 used gives 28 remaining. Without withLimits the
    // rate_limits key is left out altogether, not sent empty.
    bool statusLine(const QString &sid, const QString &project, const QString &modelId, const QString &modelName,
                    double contextPct, bool withLimits)
    {
        QJsonObject p{{"session_id", sid},
                      {"transcript_path", QStringLiteral("/home/anna/.claude/projects/-home-anna-src-%1/%2.jsonl").arg(project, sid)},
                      {"cwd", cwdOf(project)},
                      {"version", "2.0.14"},
                      {"model", QJsonObject{{"id", modelId}, {"display_name", modelName}}},
                      {"workspace", QJsonObject{{"current_dir", cwdOf(project)}, {"project_dir", cwdOf(project)}}},
                      {"context_window", QJsonObject{{"context_window_size", 200000},
                                                     {"used_percentage", contextPct},
                                                     {"remaining_percentage", 100 - contextPct}}},
                      {"cost", QJsonObject{{"total_cost_usd", 0.38}, {"total_duration_ms", 5400000}}}};
        // The first reset is 125 * 60 + 29 = 7529 seconds ahead, which the page words as "2 h 5
        // min". The second is 3 days, 4 hours and 10 minutes ahead, plus 29 seconds, and reads "3
        // g 4 h": with days present, the minutes are not shown. showsWhatTheServiceKnows expects
        // exactly these texts, so change both together.
        if (withLimits) {
            // Each instant sits half a minute past its minute, so the wording holds for the next minute.
            p["rate_limits"] = QJsonObject{
                {"five_hour", QJsonObject{{"used_percentage", 42.5}, {"resets_at", double(nowSecs() + 125 * 60 + 29)}}},
                {"seven_day", QJsonObject{{"used_percentage", 91}, {"resets_at", double(nowSecs() + (3 * 1440 + 4 * 60 + 10) * 60 + 29)}}}};
        }
        QByteArray line;
        return service->run(QStringLiteral("statusline"), p, &line) && !line.isEmpty();
    }

    // Evaluates the expression again and again, with the event loop running in between, until it
    // is true or ms have passed; it then returns false instead of failing, so callers wrap it in
    // QVERIFY. The expression may run many times and should have no side effects.
    bool waitFor(PageHarness &p, const QString &expr, int ms = 15000)
    {
        return QTest::qWaitFor([&] { return p.js(expr).toBool(); }, ms);
    }

    // The ids in document order, which is the order of the rows on screen. It reads the page in h,
    // never direct.
    QStringList rowIds()
    {
        return h->js(QStringLiteral("Array.from(document.querySelectorAll('#rows .row')).map(function(r){return r.dataset.id})"))
            .toStringList();
    }

    // Looks up one chat in the service's own state, for comparison with what the page shows. An
    // unknown id gives an empty object, whose values are Undefined rather than null.
    QJsonObject serviceSession(const QString &id)
    {
        for (const QJsonValue &v : service->state().value("sessions").toArray())
            if (v.toObject().value("id").toString() == id)
                return v.toObject();
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here, in initTestCase, skips every test of the class, so a build without the
        // service does not count as a failure.
        if (!QFile::exists(RealService::binary()))
            QSKIP("the local service is not built");
        service = std::make_unique<RealService>();
        QVERIFY2(service->start(), "varnel-service serve did not come up");

        // At work: a prompt, then a tool running.
        QVERIFY(hook(kGateway, "api-gateway", "SessionStart", {{"source", "startup"}}));
        // The prompt text is where the chat's title comes from: the later tests look for a row
        // titled with the prompt they have just sent.
        QVERIFY(hook(kGateway, "api-gateway", "UserPromptSubmit", {{"prompt", "Scrivi i test di integrazione per il gateway"}}));
        QVERIFY(hook(kGateway, "api-gateway", "PreToolUse",
                     {{"tool_name", "Bash"}, {"tool_input", QJsonObject{{"command", "cargo test"}, {"description", "Run the tests"}}}}));
        // The only update in this setup that carries limits, so both entries under #lims come from
        // it.
        QVERIFY(statusLine(kGateway, "api-gateway", "claude-opus-4-1-20250805", "Opus 4.1", 72, true));
        // Waits for a permission.
        QVERIFY(hook(kCleanup, "varnel", "SessionStart", {{"source", "startup"}}));
        QVERIFY(hook(kCleanup, "varnel", "UserPromptSubmit", {{"prompt", "Pulisci la cartella build e rifai la configurazione"}}));
        QVERIFY(hook(kCleanup, "varnel", "PreToolUse",
                     {{"tool_name", "Bash"}, {"tool_input", QJsonObject{{"command", "rm -rf build"}}}}));
        // The notification type separates the two kinds of waiting: permission_prompt leads to the
        // label "Da confermare", while idle_prompt, sent for kDesign below, leads to "Da
        // scrivere".
        QVERIFY(hook(kCleanup, "varnel", "Notification",
                     {{"message", "Claude needs your permission to use Bash"}, {"notification_type", "permission_prompt"}}));
        QVERIFY(statusLine(kCleanup, "varnel", "claude-sonnet-4-5-20250929", "Sonnet 4.5", 91, false));
        // Finished its turn.
        QVERIFY(hook(kDocs, "docs", "SessionStart", {{"source", "startup"}}));
        QVERIFY(hook(kDocs, "docs", "UserPromptSubmit", {{"prompt", "Rivedi il README e correggi i refusi"}}));
        // Stop ends the turn but not the session, so the chat stays listed as "Conclusa".
        // SessionEnd, sent for kEnded further down, takes the chat off the page.
        QVERIFY(hook(kDocs, "docs", "Stop", {{"stop_hook_active", false}}));
        QVERIFY(statusLine(kDocs, "docs", "claude-3-5-haiku-20241022", "Haiku 3.5", 12, false));
        // Waits for the user's answer.
        QVERIFY(hook(kDesign, "design-system", "UserPromptSubmit", {{"prompt", "Proponi una palette per i grafici"}}));
        QVERIFY(hook(kDesign, "design-system", "Notification",
                     {{"message", "Claude is waiting for your input"}, {"notification_type", "idle_prompt"}}));
        // Compacting its context.
        QVERIFY(hook(kCompact, "infra", "UserPromptSubmit", {{"prompt", "Aggiorna i manifest di Kubernetes"}}));
        QVERIFY(hook(kCompact, "infra", "PreCompact", {{"trigger", "auto"}, {"custom_instructions", ""}}));
        // Just opened, no prompt yet: no title from the service.
        QVERIFY(hook(kFresh, "notes", "SessionStart", {{"source", "startup"}}));
        // Ended: never shown.
        QVERIFY(hook(kEnded, "scratch", "SessionStart", {{"source", "startup"}}));
        QVERIFY(hook(kEnded, "scratch", "SessionEnd", {{"reason", "prompt_input_exit"}}));

        // The page is the one the service embedded at build time, served at "/".
        const TestHttpServer::Response served = httpExchange(QUrl(service->serviceBase()).port(), "GET", "/", {}, {});
        QCOMPARE(served.status, 200);
        // The path of the page's source comes from the environment. If the variable is unset the
        // name is empty, the open fails and so does the setup.
        QFile source(qEnvironmentVariable("VARNEL_DASHBOARD_HTML"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        // Compared byte for byte, so a service built before the last edit of the page fails here
        // rather than in some puzzling later check.
        QCOMPARE(served.body, source.readAll());

        h = std::make_unique<PageHarness>(PageHarness::Options{});
        QVERIFY(h->load(service->pageBase() + QStringLiteral("/")));
        // Seven chats were fed and the ended one is not shown, which leaves six rows; the two
        // limits are the five-hour and the seven-day one. The page fills in its data after
        // loading, so the tests must not begin before this holds.
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelectorAll('#rows .row').length === 6 && document.querySelectorAll('#lims .lim').length === 2")));
    }

    void cleanupTestCase()
    {
        // Both pages go before the service they talk to, so neither is left polling a server that
        // has been destroyed.
        direct.reset();
        h.reset();
        service.reset();
    }

    void showsWhatTheServiceKnows()
    {
        // Most urgent first; the two busy chats keep the order the service gives them.
        QStringList serviceOrder;
        for (const QJsonValue &v : service->state().value("sessions").toArray())
            serviceOrder.append(v.toObject().value("id").toString());
        // The service's order matters only between chats of equal urgency: the two at work, and
        // the finished one against the one just opened. The positions of kCleanup and kDesign are
        // fixed.
        const bool gatewayFirst = serviceOrder.indexOf(kGateway) < serviceOrder.indexOf(kCompact);
        const bool docsFirst = serviceOrder.indexOf(kDocs) < serviceOrder.indexOf(kFresh);
        QCOMPARE(rowIds(), (QStringList{kCleanup, kDesign, gatewayFirst ? kGateway : kCompact,
                                        gatewayFirst ? kCompact : kGateway, docsFirst ? kDocs : kFresh,
                                        docsFirst ? kFresh : kDocs}));
        QCOMPARE(serviceSession(kFresh).value("title").toString(), QString());
        // The service gives this chat an empty title, and the page puts in its own word, "Chat".
        QCOMPARE(h->js(QStringLiteral("%1.querySelector('.title').textContent").arg(rowSel(kFresh))).toString(), QStringLiteral("Chat"));

        struct Expect {
            QString id, label, project, model, context;
        };
        // kDesign and kCompact never had a status line update, hence no model and a context of 0%.
        // kFresh is left out because the loop requires a title from the service; its fallback
        // title was checked above.
        const QList<Expect> expected{
            {kCleanup, "Da confermare", "varnel", "Sonnet 4.5", "91%"},
            {kDesign, "Da scrivere", "design-system", "", "0%"},
            {kGateway, "Al lavoro", "api-gateway", "Opus 4.1", "72%"},
            {kCompact, "Al lavoro", "infra", "", "0%"},
            {kDocs, "Conclusa", "docs", "Haiku 3.5", "12%"},
        };
        for (const Expect &e : expected) {
            const QJsonObject s = serviceSession(e.id);
            // Reads the whole row in one script, so the values belong to the same drawing of it. A
            // hidden part is reported as an empty string, which lets one comparison cover both its
            // text and whether it is shown. The context is judged by its visibility style, the
            // project and model by hidden and display.
            const QVariantMap got = h->js(QStringLiteral(
                "(function(r){function vis(e){return !e.hidden && getComputedStyle(e).display!=='none'}"
                "return {label:r.querySelector('.label').textContent, title:r.querySelector('.title').textContent,"
                " project:vis(r.querySelector('.proj'))?r.querySelector('.proj').textContent:'',"
                " model:vis(r.querySelector('.model'))?r.querySelector('.mf').textContent:'',"
                " context:getComputedStyle(r.querySelector('.ctx')).visibility==='visible'?r.querySelector('.pct').textContent:'',"
                " reason:r.querySelector('.reason').hidden?'':r.querySelector('.reason').textContent}})(%1)").arg(rowSel(e.id))).toMap();
            QCOMPARE(got.value("label").toString(), e.label);
            QCOMPARE(got.value("project").toString(), e.project);
            QCOMPARE(got.value("model").toString(), e.model);
            QCOMPARE(got.value("context").toString(), e.context);
            // Titles and reasons are the service's words, shown as they come.
            QVERIFY(!s.value("title").toString().isEmpty());
            QCOMPARE(got.value("title").toString(), s.value("title").toString());
            QCOMPARE(got.value("reason").toString(), s.value("reason").toString());
        }

        const QVariantList limits = h->js(QStringLiteral(
            "Array.from(document.querySelectorAll('#lims .lim')).map(function(l){return [l.querySelector('.lim-name').textContent,"
            " l.querySelector('.lim-pct').textContent, l.querySelector('.lim-reset').textContent]})")).toList();
        QCOMPARE(limits.size(), 2);
        // The 42.5 sent for the five-hour limit is shown rounded up, as 43%.
        QCOMPARE(limits[0].toStringList(), (QStringList{"Sessione 5 ore", "43%", "2 h 5 min"}));
        QCOMPARE(limits[1].toStringList(), (QStringList{"Settimana", "91%", "3 g 4 h"}));
    }

    // Two palettes, each light and dark, make four runs, with tags such as "petrolio dark".
    void themeAndPaletteFollowTheApplication_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<bool>("dark");
        for (const char *p : {"petrolio", "viola"})
            for (bool dark : {false, true})
                QTest::addRow("%s %s", p, dark ? "dark" : "light") << QString::fromLatin1(p) << dark;
    }

    void themeAndPaletteFollowTheApplication()
    {
        QFETCH(QString, palette);
        QFETCH(bool, dark);
        // Blanks the reset texts first. Nothing else in the check would tell a redrawn limit from
        // one left untouched, so finding the text again after pushTheme shows that the push itself
        // redrew it.
        h->js(QStringLiteral("document.querySelectorAll('#lims .lim-reset span:last-child').forEach(function(e){e.textContent=''})"));
        // The dark flag doubles as the sound setting, so the four runs cover both wordings of the
        // sound button without more data rows.
        h->pushTheme(dark, palette, dark);
        const QVariantMap got = h->js(QStringLiteral(
            "(function(){return {wall:getComputedStyle(document.body).backgroundColor,"
            " reset:document.querySelector('#lims .lim-reset').textContent, sound:document.querySelector('#sound').textContent}})()")).toMap();
        // The palette holds its channels as fractions, while the browser reports whole numbers
        // from 0 to 255 as rgb(r, g, b). A channel of 0.2 becomes 51.
        const Rgba want = paletteDef(palette).wall(dark);
        QCOMPARE(got.value("wall").toString(), QStringLiteral("rgb(%1, %2, %3)")
                                                   .arg(qRound(want.r * 255)).arg(qRound(want.g * 255)).arg(qRound(want.b * 255)));
        QCOMPARE(got.value("reset").toString(), QStringLiteral("2 h 5 min")); // redrawn by renderLimits
        QCOMPARE(got.value("sound").toString(), dark ? QStringLiteral("Suoni attivi") : QStringLiteral("Suoni spenti"));
        h->saveShot(QStringLiteral("service-%1-%2").arg(palette, dark ? "dark" : "light"));
    }

    void soundsReachTheApplication()
    {
        // Earlier messages are dropped so that the list must hold exactly one entry, the one this
        // click sends.
        h->handler.messages.clear();
        h->js(QStringLiteral("document.querySelector('#sound').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(h->handler.messages, QStringList{QStringLiteral("sounds")}, 10000);
    }

    // Walks through mark, undo, mark as to be read and hide. Each step checks the request that
    // left the page, then the row, and all but the third also check the service's own state. The
    // steps build on each other: posts() keeps growing, so the expected count and the index rise
    // by one each time.
    void markAndHideReachTheService()
    {
        h->pushTheme(false, QStringLiteral("petrolio"), false);
        // The counts and indexes below start from zero only because the requests of earlier tests
        // are dropped here.
        service->requests().clear();
        // The page keeps polling meanwhile and its state requests land in the same list, so only
        // the POST requests are counted.
        auto posts = [&] {
            QList<TestHttpServer::Request> out;
            for (const auto &r : service->requests())
                if (r.method == "POST")
                    out.append(r);
            return out;
        };
        // The body is compared as parsed JSON, so key order and spacing do not matter, but an
        // additional or missing key does.
        auto check = [&](const TestHttpServer::Request &r, const QByteArray &path, const QJsonObject &body) {
            QCOMPARE(r.path, path);
            QCOMPARE(r.header("X-Tavrin"), QByteArray("1"));
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(QJsonDocument::fromJson(r.body).object(), body);
        };

        // Mark the permission request as read: the service takes the mark, the row follows.
        h->js(QStringLiteral("%1.querySelector('button[data-act=done]').click()").arg(rowSel(kCleanup)));
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 1, 10000);
        check(posts()[0], "/api/mark", QJsonObject{{"id", kCleanup}, {"mode", "done"}});
        // The row's first action button turns from done into clear once the mark has come back
        // from the service, so this waits for the full round trip and not just for the click.
        QVERIFY(waitFor(*h, QStringLiteral("%1.querySelector('button[data-act]').dataset.act === 'clear'").arg(rowSel(kCleanup))));
        QCOMPARE(h->js(QStringLiteral("%1.querySelector('.label').textContent").arg(rowSel(kCleanup))).toString(), QStringLiteral("Conclusa"));
        QVERIFY(!serviceSession(kCleanup).value("manual").isNull());
        // The fresh poll after the mark came before any other request.
        int markAt = -1;
        for (int i = 0; i < service->requests().size(); ++i)
            if (service->requests()[i].method == "POST")
                markAt = i;
        QVERIFY(markAt >= 0 && markAt + 1 < service->requests().size());
        QCOMPARE(service->requests()[markAt + 1].path, QByteArray("/api/state"));

        // Undo the mark: back to the real state.
        h->js(QStringLiteral("%1.querySelector('button[data-act=clear]').click()").arg(rowSel(kCleanup)));
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 2, 10000);
        check(posts()[1], "/api/mark", QJsonObject{{"id", kCleanup}, {"mode", "clear"}});
        QVERIFY(waitFor(*h, QStringLiteral("%1.querySelector('.label').textContent === 'Da confermare'").arg(rowSel(kCleanup))));
        // The key must be present and hold a JSON null: for a missing key QJsonValue is Undefined,
        // and isNull() would be false.
        QVERIFY(serviceSession(kCleanup).value("manual").isNull());

        // Mark a finished chat as to be read.
        h->js(QStringLiteral("%1.querySelector('button[data-act=needs]').click()").arg(rowSel(kDocs)));
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 3, 10000);
        check(posts()[2], "/api/mark", QJsonObject{{"id", kDocs}, {"mode", "needs"}});
        QVERIFY(waitFor(*h, QStringLiteral("%1.querySelector('.label').textContent === 'Da scrivere'").arg(rowSel(kDocs))));

        // Remove the compacting chat from the dashboard, from the keyboard.
        h->view->activateWindow();
        h->js(QStringLiteral("%1.querySelector('button[data-act=hide]').focus()").arg(rowSel(kCompact)));
        QVERIFY(waitFor(*h, QStringLiteral("document.activeElement && document.activeElement.dataset.act === 'hide'")));
        // A QWebEngineView takes its input through an inner widget, its focus proxy; a key sent to
        // the view itself would not reach the page. Space then activates the focused button.
        QTest::keyClick(h->view->focusProxy(), Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(posts().size(), 4, 10000);
        check(posts()[3], "/api/hide", QJsonObject{{"id", kCompact}});
        // The row expression evaluates to null once the row is gone, so its negation becomes true.
        QVERIFY(waitFor(*h, QStringLiteral("!%1").arg(rowSel(kCompact))));
        QVERIFY(serviceSession(kCompact).value("vis").toString() != QLatin1String("visible"));

        // This covers the polls as well as the POST requests already checked one by one.
        for (const auto &r : service->requests())
            QCOMPARE(r.header("X-Tavrin"), QByteArray("1"));
    }

    void limitsRefreshReachesTheService()
    {
        service->requests().clear();
        // Sends 74 where the setup sent 72, so the last check can only pass once the page has
        // drawn data newer than what it showed before the test.
        QVERIFY(statusLine(kGateway, "api-gateway", "claude-opus-4-1-20250805", "Opus 4.1", 74, true));
        h->js(QStringLiteral("document.querySelector('#limrefresh').click()"));
        // The lambda is called in place, and the macro evaluates the whole expression anew on each
        // try, so it sees requests that arrive while it waits.
        QTRY_VERIFY_WITH_TIMEOUT(!service->requests().isEmpty() && [&] {
            for (const auto &r : service->requests())
                if (r.path == "/api/limits/refresh")
                    return true;
            return false;
        }(), 10000);
        for (const auto &r : service->requests())
            if (r.path == "/api/limits/refresh") {
                QCOMPARE(r.method, QByteArray("POST"));
                QCOMPARE(r.body, QByteArray("{}"));
            }
        // Waits for two things at once: the button carries no aria-disabled, so it can be used,
        // and the row shows the new percentage.
        QVERIFY(waitFor(*h, QStringLiteral("!document.querySelector('#limrefresh').hasAttribute('aria-disabled') && %1.querySelector('.pct').textContent === '74%'").arg(rowSel(kGateway))));
    }

    void narrowWindow()
    {
        h->resize(QSize(360, 760));
        for (bool dark : {false, true}) {
            h->pushTheme(dark, QStringLiteral("oceano"), true);
            // A content width beyond the window's would mean the page scrolls sideways at 360
            // pixels.
            QVERIFY(h->js(QStringLiteral("document.documentElement.scrollWidth <= window.innerWidth")).toBool());
            h->saveShot(QStringLiteral("service-narrow-360-%1").arg(dark ? "dark" : "light"));
        }
        // The page is shared, so the wide size is put back for the tests that follow.
        h->resize(QSize(1280, 820));
    }

    // Loaded from the service itself, the page polls over its own socket: once it is open no
    // state request goes out, and a change still shows within a poll or two. (Through the
    // pass-through, whose origin is not the service's, the socket is refused and the page polls
    // with requests: every other test here sees them.)
    void pollsOverItsSocketWhenServedByTheService()
    {
        // Kept in a member rather than a local because offlineWhenTheServiceStops uses this same
        // page, and so depends on this test having run before it.
        direct = std::make_unique<PageHarness>(PageHarness::Options{});
        QVERIFY(direct->load(service->serviceBase() + QStringLiteral("/")));
        const QString rows = QStringLiteral("document.querySelectorAll('#rows .row').length");
        // The row count is taken from the other page, since the earlier tests have already hidden
        // a chat.
        QVERIFY(waitFor(*direct, QStringLiteral("%1 === %2").arg(rows).arg(rowIds().size())));
        // Counts the state requests from the browser's own record of loaded resources, because
        // this page bypasses the pass-through and service->requests() does not see them. Traffic
        // over the socket is not listed there.
        const QString requests = QStringLiteral(
            "performance.getEntriesByType('resource').filter(function(e){return e.name.indexOf('/api/state')>=0}).length");
        // Leaves time for the socket to open, so that the starting count includes the requests
        // made before it did.
        QTest::qWait(2500);
        const int before = direct->js(requests).toInt();
        QVERIFY(before >= 1); // the first poll, before the socket opened: requests are counted
        QVERIFY(hook(QStringLiteral("d2d2d2d2-0000-4000-8000-000000000001"), "sockets", "UserPromptSubmit",
                     {{"prompt", "Arriva attraverso il socket"}}));
        QVERIFY(waitFor(*direct, QStringLiteral("Array.from(document.querySelectorAll('#rows .title')).some(function(t){return t.textContent === 'Arriva attraverso il socket'})"), 10000));
        // Stays idle long enough for any polling by request to show up; the unchanged count then
        // proves that the new title came over the socket.
        QTest::qWait(4500);
        QCOMPARE(direct->js(requests).toInt(), before);
        QCOMPARE(direct->js(QStringLiteral("document.querySelector('#conn').textContent")).toString(), QStringLiteral("Collegato"));
    }

    // The service's notice brings a change to the page at once: with the page's timer taken
    // away, only a notice (or the poll as its socket opens) can make it ask again.
    void updatesOnANoticeWithoutItsTimer()
    {
        PageHarness::Options options;
        // Replaces setInterval with a function that schedules nothing. It has to be in place
        // before the page's scripts run, or their timer would already be set.
        options.documentStart = QStringLiteral("window.setInterval = function () { return 0; };");
        PageHarness quiet(options);
        QVERIFY(quiet.load(service->serviceBase() + QStringLiteral("/")));
        const QString rows = QStringLiteral("document.querySelectorAll('#rows .row').length");
        QVERIFY(waitFor(quiet, QStringLiteral("%1 === %2").arg(rows).arg(rowIds().size())));
        // Two chats, because the first might still be picked up by the poll made as the socket
        // opens. Once its title is on screen, the second can only come through a notice. The ids
        // differ so that each chat gets its own row.
        const struct {
            const char *sid, *prompt;
        } chats[] = {{"e3e3e3e3-0000-4000-8000-000000000001", "Avvisata dal servizio"},
                     {"e3e3e3e3-0000-4000-8000-000000000002", "E ancora una volta"}};
        for (const auto &c : chats) {
            QVERIFY(hook(QString::fromLatin1(c.sid), "notices", "UserPromptSubmit", {{"prompt", c.prompt}}));
            QVERIFY(waitFor(quiet, QStringLiteral("Array.from(document.querySelectorAll('#rows .title')).some(function(t){return t.textContent === '%1'})").arg(QString::fromUtf8(c.prompt)), 15000));
        }
    }

    void offlineWhenTheServiceStops()
    {
        // Counted before the stop, to compare with what is still on screen afterwards.
        const int rows = rowIds().size();
        service->stopService();
        // Both signs must appear: the offline notice and the wording of the connection label. The
        // page learns of the stop only when a request fails, hence the generous limit.
        QVERIFY(waitFor(*h, QStringLiteral("!document.querySelector('#offline').hidden && document.querySelector('#conn').textContent === 'Non raggiungibile'"), 20000));
        QCOMPARE(rowIds().size(), rows); // the last chats stay on screen
        // The page on the socket too: the socket closes, and the request after it finds no one.
        QVERIFY(waitFor(*direct, QStringLiteral("!document.querySelector('#offline').hidden && document.querySelector('#conn').textContent === 'Non raggiungibile'"), 20000));
        h->pushTheme(true, QStringLiteral("petrolio"), false);
        h->saveShot(QStringLiteral("service-offline-dark"));
    }
};

// Supplies main() and runs the slots. The moc include below is needed because the Q_OBJECT class
// is declared in a .cpp file.
QTEST_MAIN(PageWithServiceTest)
#include "tst_pagewithservice.moc"
