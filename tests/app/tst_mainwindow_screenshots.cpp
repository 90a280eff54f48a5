// Pictures of the main window in both themes, for a person to look at: saved under
// build/artifacts/. With the local service built, the real service runs its demo; otherwise a
// scripted service serves the dashboard page and a few chats.
#include "FreePort.h"

#include "Screenshots.h"
#include "TestHttpServer.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "app/SettingsStore.h"
#include "platform/fake/FakeAppearanceNotifier.h"
#include "platform/fake/FakeLoginItem.h"
#include "platform/fake/FakeSystemAppearance.h"
#include "platform/fake/FakeUrlOpener.h"
#include "app/PageHost.h"

#include <QDateTime>
#include <QEventLoop>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds the answer to /api/state by hand. All times are offsets from the current second, so the
// chats and limits look equally fresh whenever the test runs.
QByteArray scriptedState()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray n = QByteArray::number(now);
    // The texts are pasted between quotes without escaping, so they must hold no quote or
    // backslash. The ask argument is pasted bare, as it is JSON itself: null or an object.
    auto chat = [&](const char *id, const char *state, const char *title, const char *project, const char *ask,
                    int ctx) {
        return QByteArray("{\"id\":\"") + id + "\",\"vis\":\"visible\",\"state\":\"" + state + "\",\"title\":\"" + title
            + "\",\"project\":\"" + project + "\",\"link\":\"\",\"ask\":" + ask + ",\"reason\":\"\",\"contextPct\":"
            + QByteArray::number(ctx) + ",\"manual\":null,\"model\":\"claude-sonnet-4-5\",\"terminal\":true,"
            + "\"updatedAt\":" + n + ",\"startedAt\":" + QByteArray::number(now - 1800) + "}";
    };
    // The four chats cover needs_you with both kinds of ask, working and done. The limits reset in
    // 5400 s (an hour and a half) and in 3 days.
    return "{\"sessions\":[" + chat("a", "needs_you", "Fix parser", "core", "{\"kind\":\"confirm\"}", 64) + ","
        + chat("b", "needs_you", "Scrivi i test", "webapp", "{\"kind\":\"write\"}", 31) + ","
        + chat("c", "working", "Refactor login", "webapp", "null", 92) + ","
        + chat("d", "done", "Aggiorna README", "docs", "null", 12) + "],"
        + "\"limits\":{\"windows\":[{\"label\":\"Current 5-hour session\",\"pct\":42,\"resetsAt\":"
        + QByteArray::number(now + 5400) + "},{\"label\":\"Weekly (all models)\",\"pct\":71,\"resetsAt\":"
        + QByteArray::number(now + 3 * 86400) + "}]},\"now\":" + n + ",\"version\":\"demo\"}";
}

QString pagePath()
{
    // The variable wins over the source tree. The path is not checked here: initTestCase() finds
    // out whether it can be opened.
    const QString fromEnv = qEnvironmentVariable("VARNEL_SCREENSHOT_PAGE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return qEnvironmentVariable("VARNEL_SOURCE_DIR") + QStringLiteral("/dashboard/index.html");
}

// What the display shows of the window (not a repaint into a buffer: that hides compositing faults).
QImage onScreen(QWidget *window)
{
    QScreen *screen = window->screen();
    // geometry() leaves out the frame of the window manager, so pixel (0, 0) of the picture is the
    // window's own top left corner. capturedProblem() relies on that when it looks up the menu bar
    // and the page by their positions in the window.
    const QRect frame = window->geometry();
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

// Why a screen grab of the main window does not show it as it is, or "": its menu bar must look
// as the window draws it (else another window lay over it) and the page below must not be blank.
QString capturedProblem(const QImage &shot, QMainWindow *window)
{
    const QImage bar = window->menuBar()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect barArea(window->menuBar()->pos(), bar.size());
    // Checked before the page: if something covers the window, what lies in the page's area says
    // nothing about the page. Both pictures are brought to the same pixel format before they are
    // compared.
    if (!looksAlike(shot.copy(barArea).convertToFormat(QImage::Format_RGB32), bar))
        return QStringLiteral("the screen does not show the window's menu bar: something covers the window");
    const QRect page(window->centralWidget()->geometry());
    if (const QString blank = blankness(shot, page); !blank.isEmpty())
        return QStringLiteral("the page is not painted: ") + blank;
    return {};
}

bool answers(const QString &base)
{
    QNetworkAccessManager net;
    QNetworkRequest request(QUrl(base + QStringLiteral("/api/health")));
    request.setRawHeader("X-Tavrin", "1");
    // Must stay shorter than the wait below. A reply that is still running reports NoError, so a
    // silent service would pass for one that answers; the timeout ends it with an error first.
    request.setTransferTimeout(1000);
    QNetworkReply *reply = net.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(2000);
    // An HTTP error status counts as no answer too, since QNetworkReply reports it as an error.
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

} // namespace

// initTestCase() settles once where the page and its data come from and publishes the address as
// VARNEL_BASE; the tests then build an AppDelegate each and photograph its window. There are three
// set-ups: the real service behind m_scripted, which swaps in the page file; the real service
// alone; or m_scripted alone with made-up answers. The two processes run through all tests and are
// stopped in cleanupTestCase().
class TestMainWindowScreenshots : public QObject {
    Q_OBJECT

    TestHttpServer m_scripted;
    // HOME of both processes. Declared before them, so it is destroyed after them and the folder
    // is not removed under a running process.
    QTemporaryDir m_home;
    QProcess m_service;
    QProcess m_demo;
    // The address the window loads. It differs from m_serviceBase when m_scripted stands in front
    // of the real service; forward() needs the latter, or it would call itself.
    QString m_base;
    QString m_serviceBase;
    QNetworkAccessManager m_net;

    // Passes one request on to the real service and waits for its answer.
    TestHttpServer::Response forward(const TestHttpServer::Request &request)
    {
        QNetworkRequest out(QUrl(m_serviceBase + QString::fromUtf8(request.path)));
        // Only these two headers are passed on; those that belong to the connection, such as the
        // host and the length, are made anew for the outgoing request.
        for (auto it = request.headers.begin(); it != request.headers.end(); ++it)
            if (it.key() == "x-tavrin" || it.key() == "content-type")
                out.setRawHeader(it.key(), it.value());
        // Makes sure that finished arrives and the loop below ends even if the service falls
        // silent.
        out.setTransferTimeout(20000);
        QNetworkReply *reply = m_net.sendCustomRequest(out, request.method, request.body);
        QEventLoop wait;
        connect(reply, &QNetworkReply::finished, &wait, &QEventLoop::quit);
        // This loop keeps handling events, so another request can enter forward() before this one
        // returns. Apart from m_net, everything it works with is therefore local.
        wait.exec();
        TestHttpServer::Response response;
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // No status means that no HTTP answer came at all (refused or timed out); the page sees it
        // as a bad gateway.
        if (response.status == 0)
            response.status = 502;
        response.body = reply->readAll();
        response.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        reply->deleteLater();
        return response;
    }
    QString m_source;
    QDir m_artifacts;

private Q_SLOTS:
    void initTestCase()
    {
        // The build tree: given by CTest, else the folder above bin/.
        QString binaryDir = qEnvironmentVariable("VARNEL_BINARY_DIR");
        if (binaryDir.isEmpty())
            binaryDir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
        m_artifacts = QDir(binaryDir + QStringLiteral("/artifacts"));
        QVERIFY(m_artifacts.mkpath(QStringLiteral(".")));
        const QString serviceBinary = binaryDir + QStringLiteral("/bin/varnel-service");
        QFile page(pagePath());
        // A missing page is no failure yet: the real service can serve its own. Only when the
        // service is missing too is there nothing to show.
        const bool havePage = page.open(QIODevice::ReadOnly);
        const QByteArray html = havePage ? page.readAll() : QByteArray();
        if (QFile::exists(serviceBinary)) {
            m_serviceBase = QStringLiteral("http://127.0.0.1:%1").arg(freePort());
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VARNEL_BASE"), m_serviceBase);
            env.insert(QStringLiteral("HOME"), m_home.path());
            m_service.setProcessEnvironment(env);
            m_service.start(serviceBinary, {QStringLiteral("serve")});
            QVERIFY(m_service.waitForStarted());
            // A started process need not be listening yet, so the health address is polled before
            // the demo starts.
            QTRY_VERIFY_WITH_TIMEOUT(answers(m_serviceBase), 15000);
            // The same environment as the service, so the demo gets the same address and home
            // folder.
            m_demo.setProcessEnvironment(env);
            m_demo.start(serviceBinary, {QStringLiteral("demo")});
            QVERIFY(m_demo.waitForStarted());
            if (havePage) {
                // The service of this tree may carry a stand-in page: show the real page over the
                // real service's answers.
                m_scripted.setHandler([this, html](const TestHttpServer::Request &request) {
                    // Any path outside /api/ gets the page, whatever its name.
                    if (!request.path.startsWith("/api/")) {
                        TestHttpServer::Response response;
                        response.contentType = "text/html; charset=utf-8";
                        response.body = html;
                        return response;
                    }
                    return forward(request);
                });
                m_base = m_scripted.base();
                m_source = QStringLiteral("the local service in demo mode and the page ") + pagePath();
            } else {
                m_base = m_serviceBase;
                m_source = QStringLiteral("the local service in demo mode and its own page");
            }
        } else {
            // Skipping in initTestCase() skips every test of the class, statusItemImage()
            // included.
            if (!havePage)
                QSKIP("Neither the local service nor the dashboard page is built yet");
            // The page is captured by value, because the handler runs long after this method has
            // returned.
            m_scripted.setHandler([html](const TestHttpServer::Request &request) {
                TestHttpServer::Response response;
                // Must come before the general /api/ case, which would match this path as well.
                // The state is built for each request, so its times move on.
                if (request.path.startsWith("/api/state")) {
                    response.body = scriptedState();
                } else if (request.path.startsWith("/api/")) {
                    response.body = "{\"ok\":true}";
                } else {
                    response.contentType = "text/html; charset=utf-8";
                    response.body = html;
                }
                return response;
            });
            m_base = m_scripted.base();
            m_source = QStringLiteral("a scripted service serving ") + pagePath();
        }
        // Set before any test builds its AppDelegate. mainWindow() passes no address of its own,
        // while beforeTheServiceAnswers() does.
        qputenv("VARNEL_BASE", m_base.toUtf8());
        qInfo("Screenshots of the main window with %s", qPrintable(m_source));
    }

    void cleanupTestCase()
    {
        // Only what this test started, by its own process handles.
        for (QProcess *p : {&m_demo, &m_service}) {
            // Processes that were not started are passed over, as with the scripted service. The
            // demo goes first, then the service; each has 3 s to end by itself before it is
            // killed.
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished(3000);
                }
            }
        }
    }

    void mainWindow_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("palette");
        // The row names end up in the file names, as in main-window-dark.png, so they must stay
        // unique and fit for a path.
        QTest::newRow("dark") << "dark" << "petrolio";
        QTest::newRow("light") << "light" << "petrolio";
        QTest::newRow("dark-oceano") << "dark" << "oceano";
    }
    void mainWindow()
    {
        QFETCH(QString, theme);
        QFETCH(QString, palette);
        QTemporaryDir dir;
        // Must come before openAppSettings(), so that the settings written below land in the
        // temporary folder.
        useSettingsRoot(dir.path());
        std::unique_ptr<QSettings> settings = openAppSettings();
        settings->setValue(QStringLiteral("theme"), theme);
        settings->setValue(QStringLiteral("palette"), palette);
        settings->setValue(QStringLiteral("firstRunDone"), true);
        FakeSystemAppearance appearance;
        FakeAppearanceNotifier changes;
        FakeLoginItem login;
        FakeUrlOpener opener;
        AppDelegate d(*settings, PlatformServices{appearance, changes, login, opener});
        // Listens before the launch, so that a quick load cannot be missed. The fakes are declared
        // before the delegate and so outlive it.
        QSignalSpy loaded(d.host(), &PageHost::loadSucceeded);
        d.applicationDidFinishLaunching();
        QVERIFY(loaded.wait(30000));
        QVERIFY(QTest::qWaitForWindowExposed(d.mainWindow(), 30000));
        // Let the page fetch its state and paint; the demo moves on meanwhile.
        QTest::qWait(4000);
        // What the screen shows must be the window (nothing over it) with the page painted.
        QImage shot;
        QString problem;
        // Grabs again until the picture is good or 30 s are over; shot and problem keep the last
        // attempt.
        const bool captured = QTest::qWaitFor(
            [&] {
                shot = onScreen(d.mainWindow());
                problem = capturedProblem(shot, d.mainWindow());
                return problem.isEmpty();
            },
            30000);
        const QString file = m_artifacts.filePath(QStringLiteral("main-window-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
        // Saved before the verdict, so that a failed capture still leaves its picture to look at.
        QVERIFY(shot.save(file));
        QVERIFY2(captured, qPrintable(problem));
        qInfo("Saved %s", qPrintable(file));
    }

    // Before the service answers: the window's own background, no error page of the engine.
    void beforeTheServiceAnswers()
    {
        QTemporaryDir dir;
        useSettingsRoot(dir.path());
        std::unique_ptr<QSettings> settings = openAppSettings();
        settings->setValue(QStringLiteral("theme"), QStringLiteral("light"));
        settings->setValue(QStringLiteral("firstRunDone"), true);
        FakeSystemAppearance appearance;
        FakeAppearanceNotifier changes;
        FakeLoginItem login;
        FakeUrlOpener opener;
        // Points at a port picked as free, where no service is started, so the load fails.
        AppDelegate d(*settings, PlatformServices{appearance, changes, login, opener},
                      QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(freePort())));
        QSignalSpy failed(d.host(), &PageHost::loadFailed);
        d.applicationDidFinishLaunching();
        QVERIFY(failed.wait(20000));
        QVERIFY(QTest::qWaitForWindowExposed(d.mainWindow(), 30000));
        // Below the menu bar every pixel becomes the window's grey, once the screen shows it.
        const QColor grey = QColor::fromRgbF(0.93f, 0.93f, 0.93f);
        QImage shot;
        QString otherPixel;
        const bool allGrey = QTest::qWaitFor(
            [&] {
                shot = onScreen(d.mainWindow());
                const int top = d.mainWindow()->centralWidget()->y();
                // Samples a grid, starting 10 pixels below the top of the page area: a window 820
                // pixels wide gives 20 columns, x = 0 to 779.
                for (int y = top + 10; y < shot.height(); y += 37)
                    for (int x = 0; x < shot.width(); x += 41)
                        if (shot.pixelColor(x, y).rgb() != grey.rgb()) {
                            // Overwritten on each failed attempt, so the message names the pixel
                            // of the last one.
                            otherPixel = QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(shot.pixelColor(x, y).name());
                            return false;
                        }
                // A null picture has no height, so the loops find nothing wrong with it; without
                // this check it would pass as all grey.
                return !shot.isNull();
            },
            20000);
        QVERIFY(shot.save(m_artifacts.filePath(QStringLiteral("main-window-offline-light.png"))));
        QVERIFY2(allGrey, qPrintable(QStringLiteral("waited 20 s for the offline window to be all grey; pixel ") + otherPixel));
    }

    void statusItemImage()
    {
        // Each count at the sizes panels use, on a light and on a dark panel.
        const QList<std::pair<int, int>> counts = {{3, 2}, {2, 0}, {0, 0}, {0, 7}, {12, 34}};
        const QList<int> sizes = {22, 24, 32, 48};
        // Cells of 56 pixels: 5 counts across make 280, and 4 sizes on 2 panels make 8 rows, 448
        // high. A size of 48 fits with the margin of 4.
        QImage sheet(counts.size() * 56, 2 * 56 * sizes.size(), QImage::Format_ARGB32);
        QPainter p(&sheet);
        for (int panel = 0; panel < 2; ++panel) {
            const QColor back = panel ? QColor(0x2a, 0x2a, 0x2e) : QColor(0xe8, 0xe8, 0xe8);
            const QColor text = panel ? QColor(Qt::white) : QColor(0x20, 0x20, 0x20);
            for (int s = 0; s < sizes.size(); ++s) {
                // The light panel fills rows 0 to 3 and the dark one rows 4 to 7: size 24 on the
                // dark panel is row 5, y = 280.
                const int y = (panel * sizes.size() + s) * 56;
                // A new QImage holds undefined pixels. Each row is filled over the full width,
                // which leaves none of them in the sheet.
                p.fillRect(0, y, sheet.width(), 56, back);
                for (int c = 0; c < counts.size(); ++c)
                    p.drawImage(c * 56 + 4, y + 4, statusImage(statusTitle(counts[c].first, counts[c].second), sizes[s], text));
            }
        }
        p.end();
        QVERIFY(sheet.save(m_artifacts.filePath(QStringLiteral("status-item-sizes.png"))));

        // With the halo, for a panel whose colour is unknown: each ink on each panel, the wrong
        // guesses included (light digits on a light panel, dark ones on a dark panel).
        QImage haloed(counts.size() * 56, 4 * 56 * 2, QImage::Format_ARGB32);
        QPainter h(&haloed);
        int row = 0;
        for (const QColor &back : {QColor(0xe8, 0xe8, 0xe8), QColor(0x2a, 0x2a, 0x2e)}) {
            for (const QColor &text : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)}) {
                for (int size : {16, 22}) {
                    // The row runs on through all three loops, size changing fastest: white ink at
                    // 22 on the dark panel is row 5, y = 280.
                    const int y = row++ * 56;
                    h.fillRect(0, y, haloed.width(), 56, back);
                    for (int c = 0; c < counts.size(); ++c)
                        h.drawImage(c * 56 + 4, y + 4, statusImage(statusTitle(counts[c].first, counts[c].second), size, text, true));
                }
            }
        }
        h.end();
        QVERIFY(haloed.save(m_artifacts.filePath(QStringLiteral("status-item-haloed.png"))));
    }
};

QTEST_MAIN(TestMainWindowScreenshots)
#include "tst_mainwindow_screenshots.moc"
