// The dashboard page in the real web engine, fed by a service that answers like the local one.

#include "PageHarness.h"
#include "ScriptedService.h"

#include "appearance/Palette.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QWebEngineView>

#include <cmath>
#include <memory>

namespace {

// QJsonDocument takes an array but no bare string, so the text goes in as a one-element array and
// the brackets are cut off. For a"b the array is ["a\"b"] and the result "a\"b", quotes included,
// ready to stand in a script as a literal.
QString quoted(const QString &text)
{
    const QByteArray a = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// Returns a script expression, not an element: callers append ".querySelector(...)" to it or put
// "!" before it. The id is quoted twice, once by quoted() as a script string and once by
// JSON.stringify as the attribute value in the selector. The second is needed for an id such as
// "@devbox/r1", which is not valid there without quotes. The expression gives null when the row is
// absent.
QString rowSel(const QString &id)
{
    return QStringLiteral("document.querySelector('.row[data-id=' + JSON.stringify(%1) + ']')").arg(quoted(id));
}

// "rgb(1, 2, 3)" / "rgba(1, 2, 3, 0.6)" → components; alpha 1 when absent.
QList<double> parseCss(const QString &css)
{
    static const QRegularExpression re(QStringLiteral(R"(rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\))"));
    const auto m = re.match(css);
    // An empty list marks text that is not an rgb colour. Callers check for four components before
    // they use an index.
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
            m.captured(4).isEmpty() ? 1.0 : m.captured(4).toDouble()};
}

// Rgba keeps channels from 0 to 1 and the page reports 0 to 255, so the wanted value is scaled up
// and rounded first. One step of difference is allowed per channel: a wanted 152 / 255 accepts 151
// to 153. Alpha has its own margin, so for 0.6 a reported 0.59 passes and 0.55 does not.
bool sameColour(const QString &css, const Rgba &want)
{
    const QList<double> got = parseCss(css);
    if (got.size() != 4)
        return false;
    const double w[] = {want.r * 255, want.g * 255, want.b * 255};
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - std::round(w[i])) > 1.0)
            return false;
    return std::abs(got[3] - want.a) < 0.02;
}

// An unset variable gives an empty file name, which fails to open as well. qFatal ends the whole
// run, since without the page no test here has anything to load.
QByteArray pageHtml()
{
    QFile f(qEnvironmentVariable("VARNEL_DASHBOARD_HTML"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("VARNEL_DASHBOARD_HTML does not name the page");
    return f.readAll();
}

qint64 nowSecs() { return QDateTime::currentSecsSinceEpoch(); }

// Builds a complete visible chat that began ten minutes ago, with neither ask nor mark. A test
// names just the fields it cares about.
QJsonObject session(const QString &id, const QString &state, const QString &title, int ctx = 0,
                    const QJsonObject &extra = {})
{
    QJsonObject s{{"id", id},        {"vis", "visible"}, {"state", state},  {"title", title},
                  {"project", "varnel"}, {"link", ""},   {"ask", QJsonValue::Null}, {"reason", ""},
                  {"contextPct", ctx}, {"manual", QJsonValue::Null}, {"model", "Sonnet 4.5"},
                  {"terminal", true}, {"updatedAt", double(nowSecs())}, {"startedAt", double(nowSecs() - 600)}};
    // Runs after the defaults, so a key in extra replaces the default and an unknown key is added.
    // {"model", ""} thus gives a chat with no model name, and {"permission", ...} gives one with a
    // request.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        s[it.key()] = it.value();
    return s;
}

// The chats of a busy afternoon, in the order the service lists them.
QJsonArray fixtureSessions()
{
    // Twelve entries give eight rows. h1 is hidden, x1 is closed, "ns" has no state and the last
    // of the four has a number for an id, so the page draws none of them. Changing the list means
    // changing the 8 that many tests wait for. The entry at index 1 must stay w1, because
    // unchangedAnswersLeaveThePageAlone edits it by position.
    return QJsonArray{
        session("d1", "done", "Refactor del parser", 0),
        session("w1", "working", "Scrivere i test dell'API", 72,
                {{"project", "api-gateway"}, {"model", "Opus 4.1"}, {"reason", "Sta eseguendo cargo test"},
                 {"link", "vscode://file/home/anna/api-gateway"}}),
        session("c1", "needs_you", "Permesso per cancellare build/", 91,
                {{"ask", QJsonObject{{"kind", "confirm"}}}, {"model", "Claude Opus 4"},
                 {"reason", "Vuole eseguire: rm -rf build"}}),
        session("n1", "needs_you", "Domanda sul design", 40, {{"model", ""}, {"project", ""}}),
        session("wa1", "waiting", "Attende un sottoagente", 39, {{"model", "  Haiku   3.5 "}}),
        session("d2", "done", "Rilascio 0.3", 12, {{"manual", QJsonObject{{"mode", "done"}}}}),
        session("h1", "working", "Nascosta", 10, {{"vis", "hidden"}}),
        session("x1", "closed", "Chiusa", 10, {{"vis", "closed"}}),
        QJsonObject{{"id", "ns"}, {"vis", "visible"}, {"title", "Senza stato"}},
        QJsonObject{{"id", 42}, {"vis", "visible"}, {"state", "working"}},
        session("o1", "compacting", "Stato sconosciuto", 55, {{"contextPct", 55.5}}),
        session("js", "working", "<img src=x onerror=\"window.__pwned=1\">", 5,
                {{"link", "javascript:window.__pwned=2"}, {"reason", "<b>non grassetto</b>"}}),
    };
}

QJsonArray fixtureWindows()
{
    return QJsonArray{
        QJsonObject{{"label", "Current 5-hour session"}, {"pct", 42.5}, {"resetsAt", double(nowSecs() + 125 * 60 + 29)}},
        QJsonObject{{"label", "Weekly (all models)"}, {"pct", 91}, {"resetsAt", double(nowSecs() + (3 * 1440 + 4 * 60 + 10) * 60 + 29)}},
        QJsonObject{{"label", "Weekly (Opus)"}, {"pct", 12}, {"resetsAt", double(nowSecs() + 3600)}},
    };
}

} // namespace

// One service and one page are shared by the tests, which saves a page load for each. A test
// changes the service's fields, then waits for the page's own polling to pick them up. init()
// undoes those changes before the next test, but window size, scroll position, focus and recorded
// messages are outside its reach, so a test that depends on them or alters them deals with them
// itself. Tests that need other start-up options or a service that dies build their own pair.
class DashboardPageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScriptedService> service;
    std::unique_ptr<PageHarness> h;

    // Runs the expression again and again until it is true or the time is up. One that throws, for
    // example because a row is not there yet, yields no value and counts as false, so callers can
    // reach into elements that a later poll will create. The event loop keeps turning meanwhile,
    // which lets the service in this same process answer.
    bool waitFor(PageHarness &p, const QString &expr, int ms = 12000)
    {
        return QTest::qWaitFor([&] { return p.js(expr).toBool(); }, ms);
    }
    // A couple of polls after the current one, so every answer in flight has been drawn.
    void settle(int polls = 2)
    {
        // statePolls() grows when a request arrives, not when its answer is on screen. The closing
        // 300 ms cover the way back and the drawing of the last one counted.
        const int start = service->statePolls();
        QVERIFY(QTest::qWaitFor([&] { return service->statePolls() >= start + polls; }, 15000));
        QTest::qWait(300);
    }
    // Gives the ids in document order, which is the order the user sees.
    QStringList rowIds(PageHarness &p)
    {
        return p.js(QStringLiteral("Array.from(document.querySelectorAll('#rows .row')).map(function(r){return r.dataset.id})"))
            .toStringList();
    }
    // Covers the service fields that tests leave changed. slowNextPollMs is not here because the
    // service sets it back to 0 when a poll uses it. The request list is kept too, so a test that
    // counts actions clears it first or works from a starting index.
    void resetService()
    {
        service->sessions = fixtureSessions();
        service->windows = fixtureWindows();
        service->health = ScriptedService::Health::Ok;
        service->refreshDelayMs = 0;
        service->storage = {};
        service->tagged = false;
    }

private Q_SLOTS:
    // The service comes first because the page's address contains its port. Waiting for the eight
    // rows proves that the first poll has been answered and drawn before a test begins.
    void initTestCase()
    {
        service = std::make_unique<ScriptedService>(pageHtml());
        resetService();
        h = std::make_unique<PageHarness>(PageHarness::Options{});
        QVERIFY(h->load(service->base() + QStringLiteral("/")));
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelectorAll('#rows .row').length === 8")));
    }

    void init()
    {
        resetService();
        h->pushTheme(false, QStringLiteral("petrolio"), false);
        // The previous test may have left other chats, limits or a pending action on screen.
        // Waiting for eight rows, no busy row, two limits and "43%" makes sure the page has drawn
        // the restored data. Without it a test could read its predecessor's page.
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelectorAll('#rows .row').length === 8 && !document.querySelector('.row[aria-busy]')"
                                           " && document.querySelectorAll('#lims .lim').length === 2 && document.querySelector('#lims .lim-pct').textContent === '43%'")));
    }

    void cleanupTestCase()
    {
        // The page goes first, as it keeps polling the service for as long as it exists.
        h.reset();
        service.reset();
    }

    // The fixture lists d1 first and c1 third, so the expected order can only come from sorting.
    // wa1 is "waiting" and ranks with the chats at work. o1 has a state the page does not know and
    // ranks with the finished ones, after d1 and d2 as in the fixture.
    void chatsComeInUrgencyOrder()
    {
        // Needs a confirmation, needs an answer, at work (service order kept), finished.
        QCOMPARE(rowIds(*h), (QStringList{"c1", "n1", "w1", "wa1", "js", "d1", "d2", "o1"}));
        QCOMPARE(h->js(QStringLiteral("document.querySelector('#chats-n').textContent")).toString(), QStringLiteral("8"));
    }

    // One row per visible chat. The tooltip is the reason when there is one and the title
    // otherwise. The level follows the context figure: 39 is lv-0, 40 is lv-1, 72 is lv-2 and 91
    // is lv-3. The mark action depends on the state and on an existing mark: chats that need the
    // user offer "read", others offer "to read", and a marked one offers to undo.
    void rendersEachChat_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("project"); // empty: not shown
        QTest::addColumn<QString>("model");   // empty: no model tag
        QTest::addColumn<QString>("context"); // empty: no context column
        QTest::addColumn<QString>("level");
        QTest::addColumn<QString>("markAction");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("opens");

        QTest::newRow("confirm") << "c1" << "Da confermare" << "Permesso per cancellare build/" << "varnel"
                                 << "Claude Opus 4" << "91%" << "lv-3" << "Segna come letta"
                                 << "Vuole eseguire: rm -rf build" << false;
        // n1 has an empty project and model, so both must be hidden rather than drawn as blank
        // tags.
        QTest::newRow("write") << "n1" << "Da scrivere" << "Domanda sul design" << "" << "" << "40%" << "lv-1"
                               << "Segna come letta" << "Domanda sul design" << false;
        QTest::newRow("working") << "w1" << "Al lavoro" << "Scrivere i test dell'API" << "api-gateway" << "Opus 4.1"
                                 << "72%" << "lv-2" << "Segna come da leggere" << "Sta eseguendo cargo test" << true;
        // The repeated spaces in the model name are kept in the text, so the expected value has
        // them too.
        QTest::newRow("waiting") << "wa1" << "Al lavoro" << "Attende un sottoagente" << "varnel" << "  Haiku   3.5 "
                                 << "39%" << "lv-0" << "Segna come da leggere" << "Attende un sottoagente" << false;
        // The fixture's context is 0 here, and the column is invisible. The level class is still
        // there and reads lv-0.
        QTest::newRow("done, no context") << "d1" << "Conclusa" << "Refactor del parser" << "varnel" << "Sonnet 4.5"
                                          << "" << "lv-0" << "Segna come da leggere" << "Refactor del parser" << false;
        QTest::newRow("done, marked") << "d2" << "Conclusa" << "Rilascio 0.3" << "varnel" << "Sonnet 4.5" << "12%"
                                      << "lv-0" << "Annulla segno (torna allo stato reale)" << "Rilascio 0.3" << false;
        // The context is 55.5, and the page is expected to show 0% in a visible column. That
        // differs from a true 0, as in the row for d1, where the column is not shown.
        QTest::newRow("unknown state, fractional context")
            << "o1" << "Conclusa" << "Stato sconosciuto" << "varnel" << "Sonnet 4.5" << "0%" << "lv-0"
            << "Segna come da leggere" << "Stato sconosciuto" << false;
        QTest::newRow("markup stays text, unsafe link dropped")
            << "js" << "Al lavoro" << "<img src=x onerror=\"window.__pwned=1\">" << "varnel" << "Sonnet 4.5" << "5%"
            << "lv-0" << "Segna come da leggere" << "<b>non grassetto</b>" << false;
    }

    void rendersEachChat()
    {
        QFETCH(QString, id);
        QFETCH(QString, label);
        QFETCH(QString, title);
        QFETCH(QString, project);
        QFETCH(QString, model);
        QFETCH(QString, context);
        QFETCH(QString, level);
        QFETCH(QString, markAction);
        QFETCH(QString, tooltip);
        QFETCH(bool, opens);

        const QString r = rowSel(id);
        // The values are read in one script call, so a poll that redraws the row cannot fall
        // between two of them. The context column is judged by visibility and the other parts by
        // display, because a column that is merely invisible still holds its place in the layout.
        // The level is taken as the second class of .pct, so the order of the classes in the page
        // matters.
        const QVariantMap got = h->js(QStringLiteral(
            "(function(r){function vis(e){return !!e && !e.hidden && getComputedStyle(e).display!=='none'}"
            "var m=r.querySelector('.model'), p=r.querySelector('.proj'), c=r.querySelector('.ctx'), o=r.querySelector('a.ib');"
            "return {label:r.querySelector('.label').textContent, title:r.querySelector('.title').textContent,"
            " project:vis(p)?p.textContent:'', model:vis(m)?r.querySelector('.mf').textContent:'', modelTip:m.title,"
            " context:getComputedStyle(c).visibility==='visible'?r.querySelector('.pct').textContent:'',"
            " level:r.querySelector('.pct').classList[1], mark:r.querySelector('button[data-act]:not(.danger)').title,"
            " hide:r.querySelector('button.danger').title, tooltip:r.querySelector('.main').title,"
            " opens:vis(o), href:o.getAttribute('href')||''}})(%1)").arg(r)).toMap();
        QCOMPARE(got.value("label").toString(), label);
        QCOMPARE(got.value("title").toString(), title);
        QCOMPARE(got.value("project").toString(), project);
        QCOMPARE(got.value("model").toString(), model);
        QCOMPARE(got.value("context").toString(), context);
        QCOMPARE(got.value("level").toString(), level);
        QCOMPARE(got.value("mark").toString(), markAction);
        QCOMPARE(got.value("hide").toString(), QStringLiteral("Rimuovi dalla dashboard"));
        QCOMPARE(got.value("tooltip").toString(), tooltip);
        QCOMPARE(got.value("opens").toBool(), opens);
        // The address is compared only for a chat that opens; in this table that is w1 alone. For
        // the others the hidden link is enough.
        if (opens)
            QCOMPARE(got.value("href").toString(), QStringLiteral("vscode://file/home/anna/api-gateway"));
        // The title of "js" is an image whose error handler sets this flag. Had the title been
        // inserted as markup, the handler would have run when the image failed to load.
        QVERIFY(!h->js(QStringLiteral("!!window.__pwned")).toBool());
    }

    // Five states in two themes give ten rows. "waiting" has its own row although it expects the
    // same teal as "working", since it is a separate state in the data.
    void stateColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("colour");
        for (bool dark : {false, true}) {
            const char *theme = dark ? "dark" : "light";
            QTest::addRow("%s confirm", theme) << dark << "c1" << "orange";
            QTest::addRow("%s write", theme) << dark << "n1" << "amber";
            QTest::addRow("%s working", theme) << dark << "w1" << "teal";
            QTest::addRow("%s waiting", theme) << dark << "wa1" << "teal";
            QTest::addRow("%s done", theme) << dark << "d1" << "gray";
        }
    }

    void stateColours()
    {
        QFETCH(bool, dark);
        QFETCH(QString, id);
        QFETCH(QString, colour);
        // The expected colours come from StateColors, which knows nothing of palettes. Using a
        // palette other than the one from init() checks that the state colours do not follow it.
        h->pushTheme(dark, QStringLiteral("oceano"), false);
        const QMap<QString, DynColor> named{{"orange", StateColors::orange}, {"amber", StateColors::amber},
                                            {"teal", StateColors::teal}};
        // Finished chats: the system grey at 60%.
        const Rgba gray = dark ? Rgba{152 / 255.0, 152 / 255.0, 157 / 255.0, 0.6} : Rgba{142 / 255.0, 142 / 255.0, 147 / 255.0, 0.6};
        // "gray" is not in the map, where a lookup would give a default colour instead of an
        // error, so it is chosen before the lookup.
        const Rgba want = colour == QLatin1String("gray") ? gray : named.value(colour).resolve(dark);
        const QString dot = h->js(QStringLiteral("getComputedStyle(%1.querySelector('.dot')).backgroundColor").arg(rowSel(id))).toString();
        QVERIFY2(sameColour(dot, want), qPrintable(dot));
        // A finished chat has the grey on its dot; its label is not held to that colour.
        if (colour != QLatin1String("gray")) {
            const QString label = h->js(QStringLiteral("getComputedStyle(%1.querySelector('.label')).color").arg(rowSel(id))).toString();
            QVERIFY2(sameColour(label, want), qPrintable(label));
        }
    }

    void limitsWithResetWording()
    {
        // One clock reading serves the whole table. Reading it anew for each entry could put two
        // of them on different sides of a second.
        const qint64 now = nowSecs();
        // Each instant sits half a minute past its minute, so the wording holds for the next minute.
        auto w = [&](double pct, double resetsAt) {
            return QJsonObject{{"label", "Current 5-hour session"}, {"pct", pct}, {"resetsAt", resetsAt}};
        };
        // Eleven windows go in and nine come out: the "Weekly (Opus)" one and the one without a
        // percentage are dropped. An instant of 0, one in the past and a missing one read "reset
        // in corso". From one day up the minutes are left out: 3 * 1440 + 4 * 60 + 10 = 4570
        // minutes gives "3 g 4 h". The steps next to the limits are here too: 60 gives "1 h 0
        // min", 1439 gives "23 h 59 min" and 1440 gives "1 g 0 h".
        service->windows = QJsonArray{
            w(10, 0), w(10, double(now - 3600)), w(10, double(now + 45 * 60 + 29)), w(10, double(now + 125 * 60 + 29)),
            w(10, double(now + (3 * 1440 + 4 * 60 + 10) * 60 + 29)), w(10, double(now + 60 * 60 + 29)),
            w(10, double(now + 1439 * 60 + 29)), w(10, double(now + 1440 * 60 + 29)),
            QJsonObject{{"label", "Weekly (all models)"}, {"pct", 10}},
            QJsonObject{{"label", "Weekly (Opus)"}, {"pct", 10}, {"resetsAt", double(now + 600)}},
            QJsonObject{{"label", "Current 5-hour session"}, {"resetsAt", double(now + 600)}},
        };
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelectorAll('#lims .lim').length === 9")));
        const QStringList resets = h->js(QStringLiteral(
            "Array.from(document.querySelectorAll('#lims .lim-reset span:last-child')).map(function(e){return e.textContent})")).toStringList();
        QCOMPARE(resets, (QStringList{"reset in corso", "reset in corso", "45 min", "2 h 5 min", "3 g 4 h", "1 h 0 min",
                                      "23 h 59 min", "1 g 0 h", "reset in corso"}));
        const QStringList names = h->js(QStringLiteral(
            "Array.from(document.querySelectorAll('#lims .lim-name')).map(function(e){return e.textContent})")).toStringList();
        // Eight entries have the session label and the ninth is the weekly one, so the names also
        // prove that the order was kept.
        QCOMPARE(names.count(QStringLiteral("Sessione 5 ore")), 8);
        QCOMPARE(names.last(), QStringLiteral("Settimana"));
        QVERIFY(h->js(QStringLiteral("document.querySelector('#lims-empty').hidden")).toBool());

        // No limits at all: the section says so instead of showing empty bars.
        service->windows = QJsonArray{};
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelectorAll('#lims .lim').length === 0 && !document.querySelector('#lims-empty').hidden")));
    }

    // The steps are at 40, 70 and 90, with a row on each side of them. 69.5 is the telling one: it
    // is rounded to 70 before the colour is chosen, so text, colour and bar agree. Outside 0 to
    // 100 the text keeps the real figure while the bar stops at its ends: 130 reads "130%" with a
    // full bar, and -4 reads "-4%" with an empty one.
    void percentageScale_data()
    {
        QTest::addColumn<double>("pct");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("width");
        QTest::newRow("39") << 39.0 << "39%" << "base" << "39%";
        QTest::newRow("40") << 40.0 << "40%" << "yellow" << "40%";
        QTest::newRow("69") << 69.0 << "69%" << "yellow" << "69%";
        QTest::newRow("69.5 rounds up") << 69.5 << "70%" << "orange" << "70%";
        QTest::newRow("89") << 89.0 << "89%" << "orange" << "89%";
        QTest::newRow("90") << 90.0 << "90%" << "red" << "90%";
        QTest::newRow("over the top") << 130.0 << "130%" << "red" << "100%";
        QTest::newRow("negative") << -4.0 << "-4%" << "base" << "0%";
    }

    void percentageScale()
    {
        QFETCH(double, pct);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(QString, width);
        for (bool dark : {false, true}) {
            h->pushTheme(dark, QStringLiteral("petrolio"), false);
            service->windows = QJsonArray{QJsonObject{{"label", "Current 5-hour session"}, {"pct", pct}, {"resetsAt", 0}}};
            // The number of limits alone is no proof of fresh data, since the previous row of the
            // table may have left one limit as well. The text is what tells this percentage from
            // the last.
            QVERIFY(waitFor(*h, QStringLiteral("document.querySelectorAll('#lims .lim').length === 1 && document.querySelector('#lims .lim-pct').textContent === %1").arg(quoted(text))));
            // The width is read from the inline style, which holds the percentage as it was set.
            // The computed style would give pixels that depend on the window.
            const QVariantMap got = h->js(QStringLiteral(
                "(function(){var p=document.querySelector('#lims .lim-pct'), f=document.querySelector('#lims .bar > i');"
                "return {colour:getComputedStyle(p).color, fill:getComputedStyle(f).backgroundColor, width:f.style.width,"
                " fg:getComputedStyle(document.body).color}})()")).toMap();
            const QMap<QString, DynColor> named{{"yellow", StateColors::yellow}, {"orange", StateColors::orange},
                                                {"red", StateColors::red}};
            Rgba want;
            if (colour == QLatin1String("base")) {
                // The primary text colour at 88%.
                const QList<double> fg = parseCss(got.value("fg").toString());
                // Guards the three index reads that follow: parseCss returns an empty list for
                // text it cannot read.
                QCOMPARE(fg.size(), 4);
                // The base colour depends on the theme's text colour, so it is taken from the page
                // and not from a table. Dividing by 255 brings it to the 0 to 1 range of Rgba, and
                // sameColour scales it back up.
                want = Rgba{fg[0] / 255, fg[1] / 255, fg[2] / 255, 0.88};
            } else {
                want = named.value(colour).resolve(dark);
            }
            // The figure and its bar must have the same colour, hence one expected value for both.
            QVERIFY2(sameColour(got.value("colour").toString(), want), qPrintable(got.value("colour").toString()));
            QVERIFY2(sameColour(got.value("fill").toString(), want), qPrintable(got.value("fill").toString()));
            QCOMPARE(got.value("width").toString(), width);
        }
    }

    // The rows come from PALETTES(), so a palette added there is tested in both themes without a
    // change here. The page's style sheet then has to know it too, or the wall and accent checks
    // fail.
    void themeAndPalette_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<bool>("dark");
        for (const PaletteDef &p : PALETTES())
            for (bool dark : {false, true})
                QTest::addRow("%s %s", qPrintable(p.id), dark ? "dark" : "light") << p.id << dark;
    }

    void themeAndPalette()
    {
        QFETCH(QString, palette);
        QFETCH(bool, dark);
        const PaletteDef &def = paletteDef(palette);
        // Scribble over the drawn limits and sound button: the application's update must redraw them.
        h->js(QStringLiteral("document.querySelectorAll('#lims .lim-pct').forEach(function(e){e.textContent='?'});"));
        // Sound is the opposite of dark, so the two themes also cover both states of the button:
        // light with sounds on, dark with sounds off.
        h->pushTheme(dark, palette, !dark);
        const QVariantMap got = h->js(QStringLiteral(
            "(function(){var r=document.documentElement;return {theme:r.dataset.theme, palette:r.getAttribute('data-palette'),"
            " wall:getComputedStyle(document.body).backgroundColor, accent:getComputedStyle(document.querySelector('.logo')).backgroundColor,"
            " pct:document.querySelector('#lims .lim-pct').textContent, sound:document.querySelector('#sound').textContent,"
            " soundOn:document.querySelector('#sound').classList.contains('on')}})()")).toMap();
        QCOMPARE(got.value("theme").toString(), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // petrolio is the default palette and is expressed by the absence of the attribute. The
        // script's null arrives here as a null QVariant, whereas the other palettes must give
        // their id.
        if (palette == QLatin1String("petrolio"))
            QVERIFY(got.value("palette").isNull());
        else
            QCOMPARE(got.value("palette").toString(), palette);
        QVERIFY2(sameColour(got.value("wall").toString(), def.wall(dark)), qPrintable(got.value("wall").toString()));
        QVERIFY2(sameColour(got.value("accent").toString(), def.accent(dark)), qPrintable(got.value("accent").toString()));
        // The fixture's 42.5 is back in place of the question mark, which shows that the limits
        // were drawn again.
        QCOMPARE(got.value("pct").toString(), QStringLiteral("43%"));
        QCOMPARE(got.value("sound").toString(), dark ? QStringLiteral("Suoni spenti") : QStringLiteral("Suoni attivi"));
        QCOMPARE(got.value("soundOn").toBool(), !dark);
    }

    // The three rows cover a named palette with sounds on, the default look, and a named palette
    // with sounds off, so neither the theme nor the sound flag can pass by being stuck at one
    // value.
    void honoursValuesSetBeforeItsFirstScript_data()
    {
        QTest::addColumn<QString>("palette");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("sound");
        QTest::newRow("dark oceano, sounds on") << "oceano" << true << true;
        QTest::newRow("light petrolio, sounds off") << "petrolio" << false << false;
        QTest::newRow("dark grafite, sounds off") << "grafite" << true << false;
    }

    void honoursValuesSetBeforeItsFirstScript()
    {
        QFETCH(QString, palette);
        QFETCH(bool, dark);
        QFETCH(bool, sound);
        // A page of its own is needed, because the shared one gets its look through pushTheme
        // after loading. The options here go into the document-start script, so they are in force
        // before the page's code runs.
        PageHarness::Options o;
        o.dark = dark;
        o.palette = palette;
        o.sound = sound;
        PageHarness p(o);
        QVERIFY(p.load(service->base() + QStringLiteral("/")));
        // Nothing but the page's own start-up has drawn the sound button here.
        const QVariantMap got = p.js(QStringLiteral(
            "(function(){var r=document.documentElement;return {native:r.classList.contains('native'), theme:r.dataset.theme,"
            " palette:r.getAttribute('data-palette'), wall:getComputedStyle(document.body).backgroundColor,"
            " brand:getComputedStyle(document.querySelector('.brand')).display, shown:!document.querySelector('#sound').hidden,"
            " sound:document.querySelector('#sound').textContent, flag:window.VARNEL_SOUND}})()")).toMap();
        QVERIFY(got.value("native").toBool());
        QCOMPARE(got.value("theme").toString(), dark ? QStringLiteral("dark") : QStringLiteral("light"));
        // As with a pushed look, the default palette leaves no attribute, even when it is named in
        // the options.
        if (palette == QLatin1String("petrolio"))
            QVERIFY(got.value("palette").isNull());
        else
            QCOMPARE(got.value("palette").toString(), palette);
        QVERIFY2(sameColour(got.value("wall").toString(), paletteDef(palette).wall(dark)), qPrintable(got.value("wall").toString()));
        QCOMPARE(got.value("brand").toString(), QStringLiteral("none")); // the window has its own title
        QVERIFY(got.value("shown").toBool());
        QCOMPARE(got.value("sound").toString(), sound ? QStringLiteral("Suoni attivi") : QStringLiteral("Suoni spenti"));
        QCOMPARE(got.value("flag").toBool(), sound);
    }

    void plainBrowser()
    {
        PageHarness::Options o;
        // Leaves out the channel, the message handler and the look script, so the page sees
        // nothing of the application.
        o.native = false;
        PageHarness p(o);
        QVERIFY(p.load(service->base() + QStringLiteral("/")));
        QVERIFY(waitFor(p, QStringLiteral("document.querySelectorAll('#rows .row').length === 8")));
        // The dark preference is asked of the page itself. It depends on the machine the test runs
        // on, and the expected wall colour below is worked out from it, so the test holds with
        // either setting.
        const QVariantMap got = p.js(QStringLiteral(
            "(function(){return {soundHidden:document.querySelector('#sound').hidden,"
            " brand:getComputedStyle(document.querySelector('.brand')).display, prefersDark:matchMedia('(prefers-color-scheme: dark)').matches,"
            " wall:getComputedStyle(document.body).backgroundColor, palette:document.documentElement.hasAttribute('data-palette'),"
            " theme:document.documentElement.hasAttribute('data-theme')}})()")).toMap();
        QVERIFY(got.value("soundHidden").toBool());
        // The brand is visible here, in contrast to the application's window, where the same
        // element has display "none".
        QVERIFY(got.value("brand").toString() != QLatin1String("none"));
        QVERIFY(!got.value("palette").toBool());
        QVERIFY(!got.value("theme").toBool());
        // No theme from the application: the system's preference, in the default palette.
        QVERIFY(sameColour(got.value("wall").toString(), paletteDef(QStringLiteral("petrolio")).wall(got.value("prefersDark").toBool())));
        p.saveShot(QStringLiteral("browser-default"));
        // Clicking where the sound button would be posts nothing anywhere.
        p.js(QStringLiteral("document.querySelector('#sound').click()"));
        QVERIFY(p.handler.messages.isEmpty());
    }

    void soundButtonReachesTheApplication()
    {
        // The handler belongs to the shared page and may still hold messages from other tests,
        // which would upset the exact comparison below.
        h->handler.messages.clear();
        h->pushTheme(false, QStringLiteral("petrolio"), true);
        h->js(QStringLiteral("document.querySelector('#sound').click()"));
        // The click travels from the page through the web channel to the handler, so the message
        // comes some time after js() has returned. A plain text body is stored as it is, hence
        // "sounds" without quotes.
        QTRY_COMPARE_WITH_TIMEOUT(h->handler.messages, QStringList{QStringLiteral("sounds")}, 10000);

        // The keyboard works too: focus it and press Space.
        h->view->activateWindow();
        h->js(QStringLiteral("document.querySelector('#sound').focus()"));
        // The key goes to whatever has the focus, so the test waits until the page confirms that
        // it is the button.
        QVERIFY(waitFor(*h, QStringLiteral("document.activeElement === document.querySelector('#sound')")));
        // The web view hands keyboard and mouse input to a child widget. Events have to be sent to
        // that focus proxy to reach the page.
        QTest::keyClick(h->view->focusProxy(), Qt::Key_Space);
        // The size counts from the first click, so 2 means that the key press gave exactly one
        // more message by then.
        QTRY_COMPARE_WITH_TIMEOUT(h->handler.messages.size(), 2, 10000);
        QCOMPARE(h->handler.messages.last(), QStringLiteral("sounds"));
    }

    void permissionRequestShownWithItsButtons()
    {
        // Added to the eight fixture chats. The permission object is what makes the row show its
        // request; c1 also asks for a confirmation but has no such object.
        service->sessions.append(session(
            "p1", "needs_you", "Rilascio", 30,
            {{"ask", QJsonObject{{"kind", "confirm"}}},
             {"permission", QJsonObject{{"id", "req-7"}, {"tool", "Edit"}, {"file", "/src/app.c"},
                                        {"diff", "+12 \u221233 righe"}, {"description", "Rinomina"}}}}));
        h->handler.messages.clear();
        const QString perm = QStringLiteral("document.querySelector('.row[data-id=\"p1\"] .perm')");
        // The first half covers the time before the poll, when the row does not exist and the
        // expression is null. The second half waits for the request to be visible, not merely
        // present.
        QVERIFY(waitFor(*h, perm + QStringLiteral(" && !") + perm + QStringLiteral(".hidden")));
        // The text is put together as tool, file and diff on one line, "Edit: /src/app.c (+12 −33
        // righe)", with the description on the next.
        QCOMPARE(h->js(perm + QStringLiteral(".querySelector('pre').textContent")).toString(),
                 QStringLiteral("Edit: /src/app.c (+12 \u221233 righe)\nRinomina"));
        // Each button names its request: the application takes an answer only for the request
        // whose button the user pressed.
        QCOMPARE(h->js(QStringLiteral("Array.from(") + perm
                       + QStringLiteral(".querySelectorAll('button[data-perm]'),function(b){"
                                        "return b.dataset.perm+':'+b.dataset.request}).join(' ')"))
                     .toString(),
                 QStringLiteral("allow:req-7 deny:req-7"));
        h->js(perm + QStringLiteral(".querySelector('[data-perm=\"deny\"]').click()"));
        // NativeHandler turns the object into compact JSON with sorted keys, so "behavior" stands
        // before "id" whatever order the page used.
        QTRY_COMPARE_WITH_TIMEOUT(h->handler.messages,
                                  QStringList{QStringLiteral(R"({"permission":{"behavior":"deny","id":"req-7"}})")}, 10000);
        // Once the chat moves on, the request leaves the row.
        service->sessions = fixtureSessions();
        // The chat stays in the list without its permission. Its row therefore remains, and the
        // wait below sees the block hidden; a removed row would make the expression fail and count
        // as false.
        service->sessions.append(session("p1", "working", "Rilascio", 30));
        QVERIFY(waitFor(*h, perm + QStringLiteral(".hidden")));
    }

    // Claude's questions, one after the other: options with their descriptions, several choices
    // with "Conferma", an answer of the user's own; the button that sends carries every answer.
    void questionsShownAndAnsweredTogether()
    {
        // Builds one answer option. An empty description is allowed, and several below have one.
        const auto option = [](const char *label, const char *description) {
            return QJsonObject{{"label", label}, {"description", description}};
        };
        // The first question takes one answer and the second takes several, so the test passes
        // through both ways of answering. "Blu" is the one option with a description, which is why
        // the .qd text can be compared without choosing an element.
        const QJsonArray questions{
            QJsonObject{{"question", "Quale colore?"}, {"header", "Colore"}, {"multiSelect", false},
                        {"options", QJsonArray{option("Blu", "Un blu tenue"), option("Verde", "")}}},
            QJsonObject{{"question", "Quali file?"}, {"header", "File"}, {"multiSelect", true},
                        {"options", QJsonArray{option("main.c", ""), option("util.c", ""), option("README", "")}}}};
        service->sessions.append(session(
            "q1", "needs_you", "Domande", 30,
            {{"ask", QJsonObject{{"kind", "confirm"}}},
             {"permission", QJsonObject{{"id", "q-9"}, {"tool", "AskUserQuestion"}, {"questions", questions}}}}));
        h->handler.messages.clear();
        const QString quest = QStringLiteral("document.querySelector('.row[data-id=\"q1\"] .quest')");
        QVERIFY(waitFor(*h, quest + QStringLiteral(" && !") + quest + QStringLiteral(".hidden")));
        // Reads the first match inside the question block. With more than one question in play,
        // that is the one currently shown.
        const auto text = [&](const char *selector) {
            return h->js(quest + QStringLiteral(".querySelector('") + QLatin1String(selector)
                         + QStringLiteral("').textContent")).toString();
        };
        QCOMPARE(text(".qh"), QStringLiteral("Colore (1 di 2)"));
        QCOMPARE(text(".qq"), QStringLiteral("Quale colore?"));
        QCOMPARE(text(".qd"), QStringLiteral("Un blu tenue"));
        // No "Consenti" or "Rifiuta" for a question; the first answer sends nothing yet.
        QVERIFY(h->js(QStringLiteral("document.querySelector('.row[data-id=\"q1\"] button[data-perm]').hidden")).toBool());
        // Elements with data-answers are the ones that send. None may exist yet, because a
        // complete set needs an answer to the second question as well.
        QCOMPARE(h->js(quest + QStringLiteral(".querySelectorAll('[data-answers]').length")).toInt(), 0);
        // Index 1 is "Verde". For a single-choice question the click is the answer, and the page
        // goes on to the next question by itself.
        h->js(quest + QStringLiteral(".querySelectorAll('.qo .btn')[1].click()"));
        QVERIFY(waitFor(*h, quest + QStringLiteral(".querySelector('.qh').textContent === 'File (2 di 2)'")));
        QCOMPARE(h->js(quest + QStringLiteral(".querySelectorAll('.qo .btn').length")).toInt(), 3);
        // Two choices: "Conferma" sends them as one text, in the options' order.
        h->js(quest + QStringLiteral(".querySelectorAll('.qo .btn')[2].click();")
              + quest + QStringLiteral(".querySelectorAll('.qo .btn')[0].click()"));
        // Picks the button that follows the group of options as a sibling. This keeps it apart
        // from the option buttons inside the group and from the one beside the text field.
        const QString confirm = quest + QStringLiteral(".querySelector('.qo ~ .btn')");
        // Index 2 was clicked before index 0, that is README before main.c, yet the text has
        // main.c first. The answer to the first question is carried along in front.
        QCOMPARE(h->js(confirm + QStringLiteral(".dataset.answers")).toString(),
                 QStringLiteral(R"(["Verde","main.c, README"])"));
        // Words of the user's own, as one line.
        h->js(quest + QStringLiteral(".querySelector('input').value = '  Solo\\ti test ';")
              + quest + QStringLiteral(".querySelector('input').dispatchEvent(new Event('input'))"));
        // The field held leading spaces, a tab and a trailing space; the result is "Solo i test"
        // with single spaces. Setting a value from a script fires no event, so the input event is
        // sent by hand to make the page take notice.
        QCOMPARE(h->js(quest + QStringLiteral(".querySelector('.qown .btn').dataset.answers")).toString(),
                 QStringLiteral(R"(["Verde","Solo i test"])"));
        QVERIFY(h->handler.messages.isEmpty());
        h->js(confirm + QStringLiteral(".click()"));
        // The confirm button was pressed, not the one beside the field, so the chosen files are
        // sent and the typed text is not. "answers" comes before "id" because the keys are sorted.
        QTRY_COMPARE_WITH_TIMEOUT(h->handler.messages,
                                  QStringList{QStringLiteral(R"({"question":{"answers":["Verde","main.c, README"],"id":"q-9"}})")},
                                  10000);
        service->sessions = fixtureSessions();
        service->sessions.append(session("q1", "working", "Domande", 30));
        // Once the question is gone from the data, the block around it must be hidden in a row
        // that still exists.
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelector('.row[data-id=\"q1\"] .perm').hidden")));
    }

    // A chat waiting for its next prompt in a tmux pane gets a reply field; "Invia" carries the
    // text it types, and the application's word on it shows under the field.
    void replyToAChatInItsPane()
    {
        // The link decides whether a reply is possible. In this one %2Ftmp%2Ft stands for /tmp/t
        // and %253 for %3. The second chat waits in the same way but has an editor link, so its
        // field must stay hidden.
        service->sessions.append(session(
            "rw1", "needs_you", "In attesa", 30,
            {{"ask", QJsonObject{{"kind", "write"}}},
             {"link", "varnel-focus://tmux?socket=%2Ftmp%2Ft&pane=%253"}}));
        service->sessions.append(session(
            "rw2", "needs_you", "Nell'editor", 30,
            {{"ask", QJsonObject{{"kind", "write"}}}, {"link", "vscode://file/tmp/p"}}));
        h->handler.messages.clear();
        const QString reply = QStringLiteral("document.querySelector('.row[data-id=\"rw1\"] .reply')");
        QVERIFY(waitFor(*h, reply + QStringLiteral(" && !") + reply + QStringLiteral(".hidden")));
        QVERIFY(h->js(QStringLiteral("document.querySelector('.row[data-id=\"rw2\"] .reply').hidden")).toBool());
        const QString send = reply + QStringLiteral(".querySelector('button')");
        // With an empty field there is nothing to send, so the button starts out disabled.
        QVERIFY(h->js(send + QStringLiteral(".disabled")).toBool());
        h->js(reply + QStringLiteral(".querySelector('input').value = ' Si,\\tprocedi ';")
              + reply + QStringLiteral(".querySelector('input').dispatchEvent(new Event('input'))"));
        // Outer spaces are dropped and the tab becomes one space. The button holds the finished
        // text and the chat's id in its data attributes, so both can be checked before anything is
        // sent.
        QCOMPARE(h->js(send + QStringLiteral(".dataset.text")).toString(), QStringLiteral("Si, procedi"));
        QCOMPARE(h->js(send + QStringLiteral(".dataset.chat")).toString(), QStringLiteral("rw1"));
        h->js(send + QStringLiteral(".click()"));
        QTRY_COMPARE_WITH_TIMEOUT(h->handler.messages,
                                  QStringList{QStringLiteral(R"({"reply":{"id":"rw1","text":"Si, procedi"}})")}, 10000);
        // Plays the application's part by calling the page's function with a failure. The message
        // contains markup, which has to appear as plain characters.
        h->js(QStringLiteral("window.varnelReplied('rw1', false, '<b>Nel pannello</b> non c\\'è Claude Code')"));
        QCOMPARE(h->js(reply + QStringLiteral(".querySelector('.rmsg').textContent")).toString(),
                 QStringLiteral("<b>Nel pannello</b> non c'è Claude Code"));
        // After a failure the button works again, so the user can retry.
        QVERIFY(!h->js(send + QStringLiteral(".disabled")).toBool());
        // A success empties the field and hides the earlier message.
        h->js(QStringLiteral("window.varnelReplied('rw1', true, '')"));
        QCOMPARE(h->js(reply + QStringLiteral(".querySelector('input').value")).toString(), QString());
        QVERIFY(h->js(reply + QStringLiteral(".querySelector('.rmsg').hidden")).toBool());
        service->sessions = fixtureSessions();
    }

    void markAndHideRoundTrip()
    {
        // The counts 1 to 4 below are totals since this line. Without clearing, actions from other
        // tests would be included.
        service->requests().clear();
        // value() with an index of -1 gives an empty request when no action has arrived, so a
        // failed wait ends in a failed comparison and not in a crash.
        auto lastAction = [&] { return service->actions().value(service->actions().size() - 1); };
        // The body is compared as an object, so the order of its keys does not matter here. The
        // exact bytes are checked once, for the hide request further down.
        auto checkPost = [&](const TestHttpServer::Request &r, const QByteArray &path, const QJsonObject &body) {
            QCOMPARE(r.method, QByteArray("POST"));
            QCOMPARE(r.path, path);
            QCOMPARE(r.header("X-Tavrin"), QByteArray("1"));
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(QJsonDocument::fromJson(r.body).object(), body);
        };

        // "Segna come letta" on the chat that waits for an answer, with a real mouse click.
        const QVariantMap box = h->js(QStringLiteral(
            "(function(){var b=%1.querySelector('button[data-act=done]');b.scrollIntoView({block:'center'});"
            "var r=b.getBoundingClientRect();return {x:r.left+r.width/2, y:r.top+r.height/2}})()").arg(rowSel("n1"))).toMap();
        // The box is measured from the top left of the visible page, after the button was scrolled
        // to the middle. Its centre can thus be used as a position in the widget.
        QTest::mouseClick(h->view->focusProxy(), Qt::LeftButton, {}, QPoint(box.value("x").toInt(), box.value("y").toInt()));
        QTRY_COMPARE_WITH_TIMEOUT(service->actions().size(), 1, 10000);
        // The service has already applied the mark when it replies: n1 now has the state "done"
        // and a manual mark.
        checkPost(lastAction(), "/api/mark", QJsonObject{{"id", "n1"}, {"mode", "done"}});
        // A fresh poll follows at once, and the row shows the service's new word on it.
        QVERIFY(waitFor(*h, QStringLiteral("%1.querySelector('.label').textContent === 'Conclusa'").arg(rowSel("n1"))));
        QCOMPARE(h->js(QStringLiteral("%1.querySelector('button[data-act]').title").arg(rowSel("n1"))).toString(),
                 QStringLiteral("Annulla segno (torna allo stato reale)"));
        QVERIFY(!h->js(QStringLiteral("%1.querySelector('.manual').hidden").arg(rowSel("n1"))).toBool());

        // The same button has changed its action from "done" to "clear" after the mark, which is
        // why this selector finds it.
        h->js(QStringLiteral("%1.querySelector('button[data-act=clear]').click()").arg(rowSel("n1")));
        QTRY_COMPARE_WITH_TIMEOUT(service->actions().size(), 2, 10000);
        checkPost(lastAction(), "/api/mark", QJsonObject{{"id", "n1"}, {"mode", "clear"}});
        QVERIFY(waitFor(*h, QStringLiteral("%1.querySelector('.manual').hidden").arg(rowSel("n1"))));

        h->js(QStringLiteral("%1.querySelector('button[data-act=needs]').click()").arg(rowSel("d1")));
        QTRY_COMPARE_WITH_TIMEOUT(service->actions().size(), 3, 10000);
        checkPost(lastAction(), "/api/mark", QJsonObject{{"id", "d1"}, {"mode", "needs"}});
        // d1 becomes needs_you but has no ask of kind "confirm", so the label is the one for an
        // answer, not the one for a confirmation.
        QVERIFY(waitFor(*h, QStringLiteral("%1.querySelector('.label').textContent === 'Da scrivere'").arg(rowSel("d1"))));

        // Remove a chat from the keyboard: focus its remove button and press Enter.
        h->view->activateWindow();
        h->js(QStringLiteral("%1.querySelector('button[data-act=hide]').focus()").arg(rowSel("w1")));
        // Return presses the focused button, so the focus must have reached the remove button
        // first.
        QVERIFY(waitFor(*h, QStringLiteral("document.activeElement && document.activeElement.dataset.act === 'hide'")));
        QTest::keyClick(h->view->focusProxy(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(service->actions().size(), 4, 10000);
        checkPost(lastAction(), "/api/hide", QJsonObject{{"id", "w1"}});
        QCOMPARE(lastAction().body, QByteArray(R"({"id":"w1"})"));
        // The row expression gives null once the chat is hidden, and "!" turns that into true.
        QVERIFY(waitFor(*h, QStringLiteral("!%1").arg(rowSel("w1"))));
        // Focus moved on to the neighbouring chat's same button, not back to the page's top.
        QCOMPARE(h->js(QStringLiteral("document.activeElement.dataset.act + ' ' + document.activeElement.closest('.row').dataset.id")).toString(),
                 QStringLiteral("hide wa1"));

        // Every request the page made carried the header. Its socket's opening cannot (a browser
        // sets no header of its own there; the service checks its Origin instead), and the page
        // asks for one again a minute after a refusal: on a slow run that may fall in here.
        for (const auto &r : service->requests()) {
            if (r.header("Upgrade").toLower() == "websocket")
                continue;
            QVERIFY2(r.header("X-Tavrin") == "1", r.method + ' ' + r.path);
        }
    }

    void emptyDashboard()
    {
        // Both lists are emptied together, so the notices for no chats and for no limits are
        // checked in one go.
        service->sessions = QJsonArray{};
        service->windows = QJsonArray{};
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelectorAll('#rows .row').length === 0 && !document.querySelector('#empty').hidden")));
        const QVariantMap got = h->js(QStringLiteral(
            "(function(){return {title:document.querySelector('#empty-title').textContent, count:document.querySelector('#chats-n').textContent,"
            " chips:document.querySelectorAll('#summary .chip').length, limits:!document.querySelector('#lims-empty').hidden, title2:document.title}})()")).toMap();
        QCOMPARE(got.value("title").toString(), QStringLiteral("Nessuna chat in corso"));
        // With no chats the counter is blank; it does not read "0".
        QCOMPARE(got.value("count").toString(), QString());
        QCOMPARE(got.value("chips").toInt(), 0);
        QVERIFY(got.value("limits").toBool());
        QCOMPARE(got.value("title2").toString(), QStringLiteral("Varnel"));
        // Changes the look for the picture alone. init() brings back the default before the next
        // test.
        h->pushTheme(true, QStringLiteral("foresta"), false);
        h->saveShot(QStringLiteral("empty-foresta-dark"));
    }

    void openingAChat()
    {
        // The totals below count from here, so links recorded by other tests must be gone.
        h->page->handedToSystem.clear();
        h->newWindows.clear();
        const QUrl link(QStringLiteral("vscode://file/home/anna/api-gateway"));
        // A click on the chat itself, with the real mouse.
        const QVariantMap box = h->js(QStringLiteral(
            "(function(){var t=%1.querySelector('.title');t.scrollIntoView({block:'center'});"
            "var r=t.getBoundingClientRect();return {x:r.left+20, y:r.top+r.height/2}})()").arg(rowSel("w1"))).toMap();
        // The click lands 20 pixels in from the title's left edge, at mid-height, and so on the
        // text of the row and not on one of its buttons.
        QTest::mouseClick(h->view->focusProxy(), Qt::LeftButton, {}, QPoint(box.value("x").toInt(), box.value("y").toInt()));
        // A link can leave the page in two ways: as a request for a new window or as a navigation
        // that RecordingPage refuses and records. Adding the two lists accepts either way and
        // still catches a link that is opened twice.
        QTRY_COMPARE_WITH_TIMEOUT(h->newWindows.size() + h->page->handedToSystem.size(), 1, 10000);
        QCOMPARE(h->newWindows.isEmpty() ? h->page->handedToSystem.first() : h->newWindows.first(), link);
        // The "Apri chat" button does the same; the dashboard itself stays put.
        h->js(QStringLiteral("%1.querySelector('a.ib').click()").arg(rowSel("w1")));
        QTRY_COMPARE_WITH_TIMEOUT(h->newWindows.size() + h->page->handedToSystem.size(), 2, 10000);
        // The dashboard must not have been replaced by the link, so its path is still the root.
        QCOMPARE(h->page->url().path(), QStringLiteral("/"));
        // A chat without a usable link opens nothing.
        h->js(QStringLiteral("%1.querySelector('.title').click(); %2.querySelector('.title').click()").arg(rowSel("js"), rowSel("n1")));
        // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
        // wrongly opened link time to show up.
        QTest::qWait(500);
        QCOMPARE(h->newWindows.size() + h->page->handedToSystem.size(), 2);
        qInfo("links went to: %d new-window requests, %d navigations handed to the system",
              int(h->newWindows.size()), int(h->page->handedToSystem.size()));
    }

    // Starts on the first row, c1, and moves down to n1, to the last row o1, up to d2 and back to
    // c1. The focus stays on the same kind of button throughout, which the "hide" in each expected
    // text proves.
    void arrowKeysWalkTheList()
    {
        h->view->activateWindow();
        h->js(QStringLiteral("%1.querySelector('button[data-act=hide]').focus()").arg(rowSel("c1")));
        QVERIFY(waitFor(*h, QStringLiteral("document.activeElement.dataset.act === 'hide'")));
        const QString where = QStringLiteral("document.activeElement.dataset.act + ' ' + document.activeElement.closest('.row').dataset.id");
        QTest::keyClick(h->view->focusProxy(), Qt::Key_Down);
        // The key is handled in the page's process some time later, so the focus is asked for
        // repeatedly until it has moved.
        QTRY_COMPARE_WITH_TIMEOUT(h->js(where).toString(), QStringLiteral("hide n1"), 5000);
        QTest::keyClick(h->view->focusProxy(), Qt::Key_End);
        QTRY_COMPARE_WITH_TIMEOUT(h->js(where).toString(), QStringLiteral("hide o1"), 5000);
        QTest::keyClick(h->view->focusProxy(), Qt::Key_Up);
        QTRY_COMPARE_WITH_TIMEOUT(h->js(where).toString(), QStringLiteral("hide d2"), 5000);
        QTest::keyClick(h->view->focusProxy(), Qt::Key_Home);
        QTRY_COMPARE_WITH_TIMEOUT(h->js(where).toString(), QStringLiteral("hide c1"), 5000);
        // The page is shared, so the focus is dropped and later tests do not start with a focused
        // row.
        h->js(QStringLiteral("document.activeElement.blur()"));
    }

    void everythingComesFromThePageItself()
    {
        // Nothing was fetched from another origin, and the page forbids it outright.
        const QVariantMap got = h->js(QStringLiteral(
            "(function(){var o=location.origin;return {foreign:performance.getEntriesByType('resource').filter(function(e){return e.name.indexOf(o)!==0}).map(function(e){return e.name}),"
            " csp:(document.querySelector('meta[http-equiv=Content-Security-Policy]')||{}).content||'',"
            " links:Array.from(document.querySelectorAll('link[rel=stylesheet],script[src],img[src],iframe')).length}})()")).toMap();
        // The browser's own list of loaded resources is filtered for addresses that do not begin
        // with the page's origin. On failure the comparison prints them.
        QCOMPARE(got.value("foreign").toStringList(), QStringList{});
        // Everything is forbidden by default, and connections are allowed to the page's own
        // origin, which the polling needs.
        QVERIFY(got.value("csp").toString().contains(QStringLiteral("default-src 'none'")));
        QVERIFY(got.value("csp").toString().contains(QStringLiteral("connect-src 'self'")));
        QCOMPARE(got.value("links").toInt(), 0);
    }

    void aLateAnswerNeverUndoesANewerOne()
    {
        // A poll that will answer late, with the chat still waiting for an answer...
        const int before = service->statePolls();
        // The service builds the answer when the poll arrives and merely sends it later. It
        // therefore holds the state from before the mark, which is what makes it stale.
        service->slowNextPollMs = 3000;
        QVERIFY(QTest::qWaitFor([&] { return service->statePolls() > before; }, 10000));
        // ...overtaken by the poll that follows a mark.
        h->js(QStringLiteral("%1.querySelector('button[data-act=done]').click()").arg(rowSel("n1")));
        QVERIFY(waitFor(*h, QStringLiteral("%1.querySelector('.label').textContent === 'Conclusa'").arg(rowSel("n1"))));
        // The delay of 3000 ms began before the click, so 3500 ms from here are enough for the old
        // answer to have been sent.
        QTest::qWait(3500); // the late answer has arrived by now
        QCOMPARE(h->js(QStringLiteral("%1.querySelector('.label').textContent").arg(rowSel("n1"))).toString(), QStringLiteral("Conclusa"));
    }

    void limitsRefresh()
    {
        service->requests().clear();
        // Keeps the first request open long enough to look at the busy button and to click it
        // again.
        service->refreshDelayMs = 1500;
        // Both clicks happen in one script, with no chance for an answer in between. Only one
        // request may result.
        h->js(QStringLiteral("document.querySelector('#limrefresh').click(); document.querySelector('#limrefresh').click()"));
        QTRY_COMPARE_WITH_TIMEOUT(service->actions().size(), 1, 10000);
        const auto r = service->actions().first();
        QCOMPARE(r.path, QByteArray("/api/limits/refresh"));
        QCOMPARE(r.body, QByteArray("{}"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("X-Tavrin"), QByteArray("1"));
        QVERIFY(h->js(QStringLiteral("document.querySelector('#limrefresh').getAttribute('aria-disabled') === 'true' && document.querySelector('#limrefresh').classList.contains('spin')")).toBool());
        // A third click, now with the button marked as disabled. It is counted in the final
        // comparison.
        h->js(QStringLiteral("document.querySelector('#limrefresh').click()"));
        // The answer comes; the button is back and the limits are read again.
        service->windows = QJsonArray{QJsonObject{{"label", "Current 5-hour session"}, {"pct", 77}, {"resetsAt", 0}}};
        // 77 was set while the request was open and is on no earlier screen, so seeing it shows
        // that the limits were read after the refresh.
        QVERIFY(waitFor(*h, QStringLiteral("!document.querySelector('#limrefresh').hasAttribute('aria-disabled') && document.querySelector('#lims .lim-pct').textContent === '77%'")));
        QCOMPARE(service->actions().size(), 1);
    }

    // The two rows stand for two kinds of failure: an answer that comes at once but is useless,
    // and none at all. The enum value is carried as an int and turned back in the test.
    void offlineKeepsTheLastChats_data()
    {
        QTest::addColumn<int>("health");
        QTest::newRow("garbage answer") << int(ScriptedService::Health::Garbage);
        QTest::newRow("no answer within the time-out") << int(ScriptedService::Health::Hang);
    }

    void offlineKeepsTheLastChats()
    {
        QFETCH(int, health);
        // Starts from a connected page, so that the notice awaited below belongs to this failure.
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelector('#offline').hidden")));
        service->health = ScriptedService::Health(health);
        // The page notices a hanging request only after its own time-out, so this wait is longer
        // than the usual 12 s.
        QVERIFY(waitFor(*h, QStringLiteral("!document.querySelector('#offline').hidden"), 20000));
        const QVariantMap got = h->js(QStringLiteral(
            "(function(){return {conn:document.querySelector('#conn').textContent, rows:document.querySelectorAll('#rows .row').length,"
            " text:document.querySelector('#offline').textContent, stale:document.querySelector('#layout').classList.contains('stale')}})()")).toMap();
        QCOMPARE(got.value("conn").toString(), QStringLiteral("Non raggiungibile"));
        // The chats of the last good answer stay on screen, with the layout marked as stale to
        // show their age.
        QCOMPARE(got.value("rows").toInt(), 8);
        QVERIFY(got.value("stale").toBool());
        QVERIFY2(got.value("text").toString().contains(QStringLiteral("Il servizio locale non risponde")), qPrintable(got.value("text").toString()));
        QVERIFY(got.value("text").toString().contains(QStringLiteral("ultimo aggiornamento")));

        service->health = ScriptedService::Health::Ok;
        // Recovery is part of the test, and it also hands the next one a page that is connected.
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelector('#offline').hidden && document.querySelector('#conn').textContent === 'Collegato'"), 20000));
    }

    // With a service that tags its answers, every poll sends back the tag of what is on screen;
    // a 304 changes nothing on the page, a new answer is drawn, and after an outage the answer
    // the page kept comes back as it was.
    void unchangedAnswersLeaveThePageAlone()
    {
        service->tagged = true;
        // After these polls the page holds an answer with a tag, so the requests counted from here
        // on can send it back.
        settle(2);
        // Watches the list, the summary and the two connection notices for changes of any kind.
        // The limits are not included, as their reset wording moves with the clock. The observer
        // is kept on window so the test can stop it at the end.
        h->js(QStringLiteral("window.__muts=0;window.__mo=new MutationObserver(function(l){window.__muts+=l.length});"
                             "['#rows','#summary','#conn','#offline'].forEach(function(s){window.__mo.observe(document.querySelector(s),"
                             "{subtree:true,childList:true,attributes:true,characterData:true})})"));
        // The list goes on growing, so the position marks where the requests of interest begin.
        const int from = service->requests().size();
        settle(3);
        int asked = 0;
        for (int i = from; i < service->requests().size(); ++i) {
            const TestHttpServer::Request &r = service->requests()[i];
            if (r.path == "/api/state") {
                QVERIFY2(r.header("If-None-Match").startsWith("W/\""), r.header("If-None-Match").constData());
                ++asked;
            }
        }
        // Makes sure the loop above has checked something: with no state request it would pass
        // without a single comparison.
        QVERIFY(asked >= 3);
        QCOMPARE(h->js(QStringLiteral("window.__muts")).toInt(), 0);
        QCOMPARE(rowIds(*h).size(), 8);
        QCOMPARE(h->js(QStringLiteral("document.querySelector('#conn').textContent")).toString(), QStringLiteral("Collegato"));

        // The entry is a copy, so it has to be written back to reach the service. The new title
        // alters the tag, so the next poll gets a full answer and not a 304.
        QJsonObject w1 = service->sessions[1].toObject();
        w1["title"] = "Scrivere i test del client";
        service->sessions[1] = w1;
        QVERIFY(waitFor(*h, QStringLiteral("%1.querySelector('.title').textContent === 'Scrivere i test del client'").arg(rowSel("w1"))));

        service->health = ScriptedService::Health::Garbage;
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelector('#conn').textContent === 'Non raggiungibile'")));
        // Index of the first request to come after this point. It exists by the time it is read,
        // because the page reports a connection again only after a new answer.
        const int outage = service->requests().size();
        service->health = ScriptedService::Health::Ok;
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelector('#conn').textContent === 'Collegato' && document.querySelector('#offline').hidden")));
        // The page still sends its tag after the outage. The service may then answer 304 without a
        // body, so the page has to restore the chats from what it kept.
        QCOMPARE(service->requests()[outage].header("If-None-Match").isEmpty(), false);
        QCOMPARE(rowIds(*h).size(), 8);
        QCOMPARE(h->js(QStringLiteral("%1.querySelector('.title').textContent").arg(rowSel("w1"))).toString(),
                 QStringLiteral("Scrivere i test del client"));
        // The page lives on for the following tests, so the observer is stopped.
        h->js(QStringLiteral("window.__mo.disconnect()"));
    }

    // The service answers but cannot save: one line says so above the still-live chats, and
    // goes when saving works again or the service stops answering altogether.
    void storageNotice()
    {
        const QString note = QStringLiteral("document.querySelector('#store-note')");
        const QString message = QStringLiteral("Non c'è più spazio per salvare i dati: il servizio lavora solo in memoria.");
        // Begins with the notice hidden and the chats drawn, so its later appearance is due to the
        // storage field.
        QVERIFY(waitFor(*h, note + QStringLiteral(".hidden && document.querySelectorAll('#rows .row').length === 8")));
        service->storage = QJsonObject{{"ok", false}, {"message", message}};
        QVERIFY(waitFor(*h, QStringLiteral("!%1.hidden").arg(note)));
        QCOMPARE(h->js(note + QStringLiteral(".textContent")).toString(), message);
        // Saving has failed but the service still answers, so the chats must remain.
        QCOMPARE(h->js(QStringLiteral("document.querySelectorAll('#rows .row').length")).toInt(), 8);
        h->saveShot(QStringLiteral("storage-note"));

        // Markup in the message stays text.
        service->storage = QJsonObject{{"ok", false}, {"message", "<b id=\"x\">no</b>"}};
        QVERIFY(waitFor(*h, note + QStringLiteral(".textContent === '<b id=\"x\">no</b>'")));
        // Had the message been inserted as markup, an element with the id x would now exist.
        QVERIFY(h->js(QStringLiteral("document.getElementById('x') === null")).toBool());

        // A storage object that reports ok hides the notice, just as a missing one does.
        service->storage = QJsonObject{{"ok", true}};
        QVERIFY(waitFor(*h, note + QStringLiteral(".hidden")));

        service->storage = QJsonObject{{"ok", false}, {"message", message}};
        QVERIFY(waitFor(*h, QStringLiteral("!%1.hidden").arg(note)));
        // An outage outranks the storage notice: the offline line appears and this one goes. The
        // storage field is left as it is, so the notice has to return when the service answers
        // again.
        service->health = ScriptedService::Health::Garbage;
        QVERIFY(waitFor(*h, QStringLiteral("!document.querySelector('#offline').hidden && %1.hidden").arg(note), 20000));
        service->health = ScriptedService::Health::Ok;
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelector('#offline').hidden && !%1.hidden").arg(note), 20000));
    }

    // A chat of another machine: the machine beside its project, no way to open it here, and
    // dimmed while that machine cannot be reached.
    void chatOfAnotherMachine()
    {
        // The check further down expects both lists to be empty, so links from earlier tests are
        // removed first.
        h->page->handedToSystem.clear();
        h->newWindows.clear();
        // The id holds "@" and "/", so it also tries out the quoting in rowSel.
        const QString id = QStringLiteral("@devbox/r1");
        QJsonObject remote = session(id, "working", "Deploy remoto", 20,
                                     {{"project", "infra"}, {"machine", "devbox"}, {"stale", true},
                                      {"link", "vscode://file/home/anna/infra"}});
        service->sessions.append(remote);
        const QString r = rowSel(id);
        // The double negation makes a boolean of the element. The bare expression would hand an
        // element back, which has no useful value on this side.
        QVERIFY(waitFor(*h, QStringLiteral("!!%1").arg(r)));
        const QVariantMap got = h->js(QStringLiteral(
            "(function(r){var o=r.querySelector('a.ib');return {project:r.querySelector('.proj').textContent,"
            " opens:!o.hidden && getComputedStyle(o).display!=='none', away:r.classList.contains('away'),"
            " opacity:getComputedStyle(r).opacity}})(%1)").arg(r)).toMap();
        QCOMPARE(got.value("project").toString(), QStringLiteral("infra · devbox"));
        // The chat does have a link, so the button is hidden on account of the machine and not for
        // want of an address.
        QVERIFY(!got.value("opens").toBool());
        QVERIFY(got.value("away").toBool());
        QVERIFY(got.value("opacity").toDouble() < 0.9);
        // A click on the title opens a local chat with a link, so this way has to be closed too.
        // The pause gives a wrong request time to arrive.
        h->js(QStringLiteral("%1.querySelector('.title').click()").arg(r));
        QTest::qWait(300);
        QVERIFY(h->newWindows.isEmpty() && h->page->handedToSystem.isEmpty());
        // Reached again: plain.
        remote.remove(QStringLiteral("stale"));
        // The chat was appended last, and the service keeps its own copy of the object, so the
        // changed one replaces that last entry.
        service->sessions.replace(service->sessions.size() - 1, remote);
        QVERIFY(waitFor(*h, QStringLiteral("!%1.classList.contains('away')").arg(r)));
    }

    void offlineWhenTheServiceIsGone()
    {
        // This service is destroyed halfway through, so the test has its own together with its own
        // page. The shared pair stays in use for the remaining tests.
        auto gone = std::make_unique<ScriptedService>(pageHtml());
        gone->sessions = fixtureSessions();
        PageHarness p(PageHarness::Options{});
        QVERIFY(p.load(gone->base() + QStringLiteral("/")));
        QVERIFY(waitFor(p, QStringLiteral("document.querySelectorAll('#rows .row').length === 8")));
        gone.reset(); // the port closes: connections are refused from now on
        // A refused connection fails in a different way from a bad answer or a hanging one, but
        // the result must be the same: the notice above the eight chats already drawn.
        QVERIFY(waitFor(p, QStringLiteral("!document.querySelector('#offline').hidden && document.querySelectorAll('#rows .row').length === 8")));
        p.saveShot(QStringLiteral("offline-light"));
    }

    void keyedUpdatesWith200Chats()
    {
        // Multiples of 7 are finished and the rest are at work, which makes 29 and 171 chats. 20
        // and 150, which are changed later, leave remainders of 6 and 3, so both start among those
        // at work.
        QJsonArray many;
        for (int i = 0; i < 200; ++i)
            many.append(session(QStringLiteral("s%1").arg(i), i % 7 == 0 ? "done" : "working",
                                QStringLiteral("Chat numero %1").arg(i), i % 100,
                                {{"reason", QStringLiteral("Passo %1").arg(i)}}));
        service->sessions = many;
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelectorAll('#rows .row').length === 200")));
        h->resize(QSize(1000, 700));
        // Each row element gets a property of its own that is not in the markup. A row that is
        // rebuilt loses it, while one that is moved or updated keeps it. The observer notes the
        // class of the changed element, or of the parent for a text node, to make a failure easier
        // to trace. Both observers are set up after the resize, so its effects on the layout come
        // before them.
        h->js(QStringLiteral("window.__longTasks=[];new PerformanceObserver(function(l){l.getEntries().forEach(function(e){window.__longTasks.push(e.duration)})}).observe({entryTypes:['longtask']});"
                             "document.querySelectorAll('#rows .row').forEach(function(r){r.__tag=r.dataset.id});"
                             "window.scrollTo(0, 4000);"
                             "window.__muts=[];new MutationObserver(function(l){l.forEach(function(m){window.__muts.push(m.target.nodeType===1?m.target.className:m.target.parentNode.className)})})"
                             ".observe(document.querySelector('#rows'),{subtree:true,childList:true,attributes:true,characterData:true});"));
        // A page that is too short would cut the scroll off, and the later check for jumping rows
        // would then prove nothing.
        QVERIFY(h->js(QStringLiteral("window.scrollY")).toInt() > 1000);
        // What the user is looking at: the row in the middle of the window, and where it sits.
        const QString inView = QStringLiteral(
            "(function(){var r=document.elementFromPoint(300, window.innerHeight/2).closest('.row');"
            "return r.dataset.id + '@' + Math.round(r.getBoundingClientRect().top)})()");
        // The value has the form "id@top", so it changes when another row takes this place and
        // also when the same row shifts by a pixel.
        const QString seen = h->js(inView).toString();
        QVERIFY(!seen.isEmpty());

        // Polls that bring nothing new leave the list untouched.
        settle(3);
        // The service sends full answers here, without tags. The absence of changes is therefore
        // due to the page comparing the data itself.
        QCOMPARE(h->js(QStringLiteral("window.__muts.length")).toInt(), 0);
        qInfo("long tasks while idle with 200 chats (ms): %s",
              qPrintable(h->js(QStringLiteral("JSON.stringify(window.__longTasks)")).toString()));

        // One reason changes and one chat turns urgent: that row moves to the top as the same element.
        QJsonObject s150 = many[150].toObject();
        s150["state"] = "needs_you";
        s150["ask"] = QJsonObject{{"kind", "confirm"}};
        many[150] = s150;
        QJsonObject s20 = many[20].toObject();
        s20["reason"] = "Passo successivo";
        many[20] = s20;
        service->sessions = many;
        // s150 now needs a confirmation, the most urgent group, and it is the only chat in it, so
        // it must be the first row.
        QVERIFY(waitFor(*h, QStringLiteral("document.querySelector('#rows .row').dataset.id === 's150'")));
        QVERIFY(h->js(QStringLiteral("document.querySelector('#rows .row').__tag === 's150' && %1.__tag === 's20' && %1.querySelector('.reason').textContent === 'Passo successivo'").arg(rowSel("s20"))).toBool());
        const int mutations = h->js(QStringLiteral("window.__muts.length")).toInt();
        // More than 0 shows that the observer is working. Fewer than 20 for 200 chats rules out
        // rebuilding the list or touching each row.
        QVERIFY2(mutations > 0 && mutations < 20, qPrintable(QString::number(mutations)));
        // A row moved in above the fold, yet the rows in view did not jump.
        QCOMPARE(h->js(inView).toString(), seen);

        // A figure for the report, not a check: main-thread tasks over 50 ms during all of this.
        qInfo("long tasks with 200 chats (ms): %s",
              qPrintable(h->js(QStringLiteral("JSON.stringify(window.__longTasks)")).toString()));
        // Scroll position and size are shared with the tests that follow; screenshots() compares
        // the width with 1280.
        h->js(QStringLiteral("window.scrollTo(0,0)"));
        h->resize(QSize(1280, 820));
    }

    void readableAt360Pixels()
    {
        // resize() waits until the page reports the new width, so the measurements below belong to
        // the narrow layout.
        h->resize(QSize(360, 760));
        for (bool dark : {false, true}) {
            h->pushTheme(dark, QStringLiteral("petrolio"), true);
            // The overflow is how much wider the content is than the window. A value of 0 or less
            // means that there is no sideways scrolling.
            const QVariantMap got = h->js(QStringLiteral(
                "(function(){var r=%1.querySelector('button[data-act=hide]').getBoundingClientRect();"
                "return {overflow:document.documentElement.scrollWidth - window.innerWidth, right:r.right, width:window.innerWidth}})()").arg(rowSel("c1"))).toMap();
            QVERIFY2(got.value("overflow").toInt() <= 0, qPrintable(got.value("overflow").toString()));
            // The remove button is measured by its right edge, so that it is within the window and
            // can be reached.
            QVERIFY(got.value("right").toDouble() <= got.value("width").toDouble());
            h->saveShot(QStringLiteral("narrow-360-%1").arg(dark ? "dark" : "light"));
        }
        // Between a phone and a desktop: one column, full rows.
        h->resize(QSize(760, 900));
        h->pushTheme(false, QStringLiteral("rosa"), false);
        QVERIFY(h->js(QStringLiteral("document.documentElement.scrollWidth <= window.innerWidth")).toBool());
        h->saveShot(QStringLiteral("medium-760-rosa-light"));
        // Back to the size the page was created with, for the tests that come after.
        h->resize(QSize(1280, 820));
    }

    void screenshots()
    {
        // Three palettes in two themes give six pictures. The checks on size and content are
        // coarse; the files are there to be looked at.
        for (const QString &palette : {QStringLiteral("petrolio"), QStringLiteral("oceano"), QStringLiteral("tramonto")})
            for (bool dark : {false, true}) {
                h->pushTheme(dark, palette, dark);
                const QImage img = h->shot();
                QVERIFY(!img.isNull());
                // Holds as long as tests that change the window size put it back to 1280.
                QCOMPARE(img.width(), 1280);
                h->saveShot(QStringLiteral("dashboard-%1-%2").arg(palette, dark ? "dark" : "light"));
            }
    }
};

QTEST_MAIN(DashboardPageTest)
#include "tst_dashboardpage.moc"
