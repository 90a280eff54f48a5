#include "PageHarness.h"

#include "pageprocess/PageScripts.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <memory>

PageHarness::PageHarness(const Options &options)
{
    m_profile = new QWebEngineProfile(); // off the record: nothing is kept between runs
    view = new QWebEngineView();
    page = new RecordingPage(m_profile, view);
    view->setPage(page);
    QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                     [this](QWebEngineNewWindowRequest &request) { newWindows.append(request.requestedUrl()); });
    if (options.native) {
        // The page process's own scripts: the channel in a world of its own, the page's handler
        // beside the page, and the look it starts with.
        m_channel.registerObject(QStringLiteral("varnel"), &handler);
        page->setWebChannel(&m_channel, QWebEngineScript::ApplicationWorld);
        page->scripts().insert(
            documentCreationScript(QStringLiteral("varnel-bridge"), channelBridge(), QWebEngineScript::ApplicationWorld));
        page->scripts().insert(documentCreationScript(QStringLiteral("varnel-handler"), messageHandlerShim()));
        page->scripts().insert(documentCreationScript(
            QStringLiteral("varnel-look"),
            runOnceRootExists(::documentStartScript(options.dark, options.sound, options.palette))));
    }
    if (!options.documentStart.isEmpty())
        page->scripts().insert(documentCreationScript(QStringLiteral("test-start"), options.documentStart));
    view->resize(options.size);
    view->show();
}

PageHarness::~PageHarness()
{
    delete view; // owns the page, which must go before its profile
    delete m_profile;
}

bool PageHarness::load(const QString &url)
{
    QSignalSpy finished(page, &QWebEnginePage::loadFinished);
    page->load(QUrl(url));
    if (!finished.wait(30000))
        return false;
    return finished.first().first().toBool();
}

QVariant PageHarness::js(const QString &code)
{
    // The answer may come after we stopped waiting: it lands in storage that outlives this call.
    struct Answer {
        QVariant value;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    page->runJavaScript(code, [answer](const QVariant &v) {
        answer->value = v;
        answer->done = true;
    });
    if (!QTest::qWaitFor([&] { return answer->done; }, 10000))
        qWarning("script did not answer: %s", qPrintable(code.left(120)));
    return answer->value;
}

void PageHarness::pushTheme(bool dark, const QString &palette, bool sound)
{
    js(themeUpdateScript(dark, sound, palette));
}

void PageHarness::resize(QSize size)
{
    view->resize(size);
    if (!QTest::qWaitFor([&] { return js(QStringLiteral("window.innerWidth")).toInt() == size.width(); }, 5000))
        qWarning("the page did not take the new width %d", size.width());
}

QImage PageHarness::shot()
{
    // Wait for the page to draw two frames after the last DOM change, so the picture shows it.
    js(QStringLiteral("window.__framesDrawn = 0; requestAnimationFrame(function () {"
                      " window.__framesDrawn = 1; requestAnimationFrame(function () { window.__framesDrawn = 2; }); })"));
    if (!QTest::qWaitFor([&] { return js(QStringLiteral("window.__framesDrawn")).toInt() == 2; }, 10000))
        qWarning("waited 10 s for the page to draw two frames; it drew %d", js(QStringLiteral("window.__framesDrawn")).toInt());
    return view->grab().toImage();
}

void PageHarness::saveShot(const QString &name)
{
    const QString dir = qEnvironmentVariable("VARNEL_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(dir);
    shot().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
