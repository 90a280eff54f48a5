#include "PageHarness.h"

#include "appearance/Theme.h"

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

namespace {

QString soundFlag(bool sound)
{
    return QStringLiteral("window.VARNEL_SOUND=") + (sound ? QStringLiteral("true") : QStringLiteral("false"));
}

// At document creation the root element does not exist yet: run the script the moment it appears.
QString whenRootExists(const QString &script)
{
    return QStringLiteral("(function(){function run(){") + script
        + QStringLiteral("}if(document.documentElement){run();return;}"
                         "var o=new MutationObserver(function(){if(document.documentElement){o.disconnect();run();}});"
                         "o.observe(document,{childList:true,subtree:true});})();");
}

// window.webkit.messageHandlers.varnel on top of QWebChannel; messages posted before the channel
// is up wait for it.
QString messageShim()
{
    QFile lib(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!lib.open(QIODevice::ReadOnly))
        qFatal("qwebchannel.js is not available");
    return QString::fromUtf8(lib.readAll())
        + QStringLiteral(R"JS(;(function(){
  var queue = [], target = null;
  window.webkit = { messageHandlers: { varnel: { postMessage: function (m) {
    var text = typeof m === 'object' ? JSON.stringify(m) : String(m);
    if (target) target.post(text); else queue.push(text);
  } } } };
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) { setTimeout(connect, 10); return; }
    new QWebChannel(qt.webChannelTransport, function (ch) {
      target = ch.objects.varnel;
      queue.splice(0).forEach(function (m) { target.post(m); });
    });
  }
  connect();
})();)JS");
}

QWebEngineScript documentCreation(const QString &name, const QString &source)
{
    QWebEngineScript s;
    s.setName(name);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    s.setSourceCode(source);
    return s;
}

} // namespace

QString PageHarness::documentStartScript(bool sound, bool dark, const QString &palette)
{
    return soundFlag(sound) + QStringLiteral(";document.documentElement.classList.add('native');"
                                             "document.documentElement.dataset.theme='")
        + (dark ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral("';") + paletteJS(palette);
}

PageHarness::PageHarness(const Options &options)
{
    m_profile = new QWebEngineProfile(); // off the record: nothing is kept between runs
    view = new QWebEngineView();
    page = new RecordingPage(m_profile, view);
    view->setPage(page);
    QObject::connect(page, &QWebEnginePage::newWindowRequested, page,
                     [this](QWebEngineNewWindowRequest &request) { newWindows.append(request.requestedUrl()); });
    if (options.native) {
        m_channel.registerObject(QStringLiteral("varnel"), &handler);
        page->setWebChannel(&m_channel);
        page->scripts().insert(documentCreation(QStringLiteral("varnel-bridge"), messageShim()));
        page->scripts().insert(documentCreation(
            QStringLiteral("varnel-look"),
            whenRootExists(documentStartScript(options.sound, options.dark, options.palette))));
    }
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
    js(soundFlag(sound) + QStringLiteral(";document.documentElement.dataset.theme='")
       + (dark ? QStringLiteral("dark") : QStringLiteral("light")) + QStringLiteral("';") + paletteJS(palette)
       + QStringLiteral(";if(window.renderLimits)renderLimits();if(window.renderSound)renderSound()"));
}

void PageHarness::resize(QSize size)
{
    view->resize(size);
    if (!QTest::qWaitFor([&] { return js(QStringLiteral("window.innerWidth")).toInt() == size.width(); }, 5000))
        qWarning("the page did not take the new width %d", size.width());
}

QImage PageHarness::shot()
{
    // Let the compositor catch up with the last DOM change before taking the picture.
    QTest::qWait(400);
    return view->grab().toImage();
}

void PageHarness::saveShot(const QString &name)
{
    const QString dir = qEnvironmentVariable("VARNEL_ARTIFACTS", QDir::tempPath());
    QDir().mkpath(dir);
    shot().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
