#include "web/WebHost.h"

#include "web/PageScripts.h"
#include "web/WebBridge.h"
#include "web/WebPage.h"

#include <QFile>
#include <QPointer>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

namespace {

const QString kStartScriptName = QStringLiteral("varnel-start");
const QString kBridgeScriptName = QStringLiteral("varnel-bridge");
// Chromium's net::ERR_ABORTED: a navigation we turned away, or a load we stopped ourselves.
constexpr int kAborted = -3;

QWebEngineScript documentCreationScript(const QString &name, const QString &source)
{
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    return script;
}

QString webChannelLibrary()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

WebHost::WebHost(const QUrl &pageUrl, bool dark, UrlOpener &opener, Inputs inputs, QObject *parent)
    : QObject(parent), m_pageUrl(pageUrl), m_opener(opener), m_inputs(std::move(inputs))
{
    m_web = new QWebEngineView();
    m_page = new WebPage(QWebEngineProfile::defaultProfile(), m_opener, m_web);
    m_web->setPage(m_page);
    // Until the page paints, and while the service is not there yet, the view shows the window's
    // own backdrop: no error page of the engine's own between retries. (A transparent page is
    // not composited on screen by the engine's software path, so the view paints the same colour
    // as the window rather than none.)
    m_page->setBackgroundColor(backdrop(dark));
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);

    m_bridge = new WebBridge(this);
    auto *channel = new QWebChannel(m_page);
    channel->registerObject(QStringLiteral("varnel"), m_bridge);
    m_page->setWebChannel(channel, QWebEngineScript::MainWorld);
    connect(m_bridge, &WebBridge::messageReceived, this, &WebHost::onMessage);
    m_page->scripts().insert(
        documentCreationScript(kBridgeScriptName, webChannelLibrary() + QLatin1Char('\n') + messageHandlerShim()));
    installStartScript(dark);

    m_loadTimeout.setSingleShot(true);
    m_loadTimeout.setInterval(kLoadTimeoutMs);
    connect(&m_loadTimeout, &QTimer::timeout, this, [this] {
        // A page that never finishes counts as failed; stopping it reports an abort, not a failure.
        m_page->triggerAction(QWebEnginePage::Stop);
        Q_EMIT loadFailed();
        retry();
    });
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryDelayMs);
    connect(&m_retry, &QTimer::timeout, this, &WebHost::load);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &WebHost::onLoading);

    m_discardSoon.setSingleShot(true);
    m_discardSoon.setInterval(kDiscardDelayMs);
    connect(&m_discardSoon, &QTimer::timeout, this, &WebHost::discard);
    connect(m_page, &QWebEnginePage::visibleChanged, this, [this](bool visible) {
        if (!visible) {
            m_discardSoon.start();
            return;
        }
        m_discardSoon.stop();
        // Shown some other way than through whenShowable: the page comes back all the same.
        if (discarded())
            m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    });
    m_bringBackProbe.setInterval(25);
    connect(&m_bringBackProbe, &QTimer::timeout, this, &WebHost::probeBroughtBack);
    m_bringBackWait.setSingleShot(true);
    m_bringBackWait.setInterval(kBringBackWaitMs);
    connect(&m_bringBackWait, &QTimer::timeout, this, &WebHost::broughtBack);

    load();
}

WebHost::~WebHost()
{
    // The view may sit in a window that outlives us for a moment at exit; take it down first.
    delete m_web;
}

void WebHost::setTimings(int loadTimeoutMs, int retryDelayMs)
{
    m_loadTimeout.setInterval(loadTimeoutMs);
    m_retry.setInterval(retryDelayMs);
}

void WebHost::load()
{
    m_retry.stop();
    m_loadTimeout.start();
    m_web->load(m_pageUrl);
}

void WebHost::retry()
{
    m_retry.start();
}

void WebHost::installStartScript(bool dark)
{
    const bool sound = m_inputs.soundActive ? m_inputs.soundActive() : false;
    const QString palette = m_inputs.palette ? m_inputs.palette() : QStringLiteral("petrolio");
    m_startScript = documentStartScript(dark, sound, palette);
    QWebEngineScriptCollection &scripts = m_page->scripts();
    for (const QWebEngineScript &old : scripts.find(kStartScriptName))
        scripts.remove(old);
    scripts.insert(documentCreationScript(kStartScriptName, runOnceRootExists(m_startScript)));
}

void WebHost::runInPage(const QString &script)
{
    // A page let go hears it from the document-start script when it comes back.
    if (discarded())
        return;
    // Nothing to update while no page is shown, and a failing script changes nothing: either way
    // the result is of no interest.
    m_page->runJavaScript(script, QWebEngineScript::MainWorld);
}

bool WebHost::discarded() const
{
    return m_page->lifecycleState() == QWebEnginePage::LifecycleState::Discarded;
}

void WebHost::discard()
{
    if (m_page->isVisible() || discarded())
        return;
    // A retry would bring it straight back; the load that brings it back retries on its own.
    m_retry.stop();
    m_loadTimeout.stop();
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
}

void WebHost::whenShowable(std::function<void()> show)
{
    if (!discarded() && m_waitingToShow.isEmpty()) {
        show();
        return;
    }
    m_waitingToShow.append(std::move(show));
    if (m_waitingToShow.size() > 1)
        return;
    // Still hidden: the page loads again (waking a discarded page reloads it) and draws its first
    // answer out of sight.
    m_page->setLifecycleState(QWebEnginePage::LifecycleState::Active);
    m_loadTimeout.start();
    m_bringBackWait.start();
    m_bringBackProbe.start();
}

void WebHost::probeBroughtBack()
{
    QPointer<WebHost> self(this);
    const bool drawing = m_outOfSight;
    m_page->runJavaScript(drawing ? pageDrawnProbe() : pageAnsweredProbe(), QWebEngineScript::MainWorld,
                          [self, drawing](const QVariant &yes) {
                              if (!self || !yes.toBool() || !self->m_bringBackProbe.isActive()
                                  || drawing != bool(self->m_outOfSight))
                                  return;
                              if (drawing)
                                  self->broughtBack();
                              else
                                  self->drawOutOfSight();
                          });
}

void WebHost::drawOutOfSight()
{
    // The engine draws a page only while it is shown, and a window opening on a page that never
    // drew shows its bare backdrop until the first picture comes. So the window is shown once
    // where nobody sees it (Qt draws it, X never maps it) until the page has drawn; hidden again,
    // the view keeps that picture for the real opening, as it keeps the last one of a page that
    // was never let go.
    QWidget *window = m_web->window();
    if (!window || window->isVisible()) {
        broughtBack();
        return;
    }
    m_outOfSight = window;
    window->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->show();
    m_page->runJavaScript(pageDrawMarkScript(), QWebEngineScript::MainWorld);
}

void WebHost::broughtBack()
{
    m_bringBackProbe.stop();
    m_bringBackWait.stop();
    if (QWidget *window = std::exchange(m_outOfSight, nullptr)) {
        window->hide();
        window->setAttribute(Qt::WA_DontShowOnScreen, false);
    }
    for (const std::function<void()> &show : std::exchange(m_waitingToShow, {}))
        show();
}

QColor WebHost::backdrop(bool dark)
{
    return dark ? QColor(Qt::black) : QColor::fromRgbF(0.93f, 0.93f, 0.93f);
}

void WebHost::setTheme(bool dark)
{
    m_page->setBackgroundColor(backdrop(dark));
    installStartScript(dark);
    const bool sound = m_inputs.soundActive ? m_inputs.soundActive() : false;
    const QString palette = m_inputs.palette ? m_inputs.palette() : QStringLiteral("petrolio");
    runInPage(themeUpdateScript(dark, sound, palette));
}

void WebHost::refreshSound(bool dark)
{
    const bool sound = m_inputs.soundActive ? m_inputs.soundActive() : false;
    runInPage(soundUpdateScript(sound));
    installStartScript(dark);
}

void WebHost::onLoading(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_loadTimeout.stop();
        Q_EMIT loadSucceeded();
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        m_loadTimeout.stop();
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // A page the server answered with an error status has still arrived; only a load that
        // could not reach anything is retried.
        if (info.errorCode() == kAborted || info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            m_loadTimeout.stop();
            break;
        }
        m_loadTimeout.stop();
        Q_EMIT loadFailed();
        retry();
        break;
    }
}

void WebHost::onMessage(const QVariant &body)
{
    if (body.userType() == QMetaType::QString && body.toString() == QLatin1String("sounds"))
        Q_EMIT soundsRequested();
    // {"permission": {"id": ..., "behavior": "allow" | "deny"}}
    const QVariantMap answer = body.toMap().value(QStringLiteral("permission")).toMap();
    const QString id = answer.value(QStringLiteral("id")).toString();
    const QString behavior = answer.value(QStringLiteral("behavior")).toString();
    if (id.isEmpty() || (behavior != QLatin1String("allow") && behavior != QLatin1String("deny")))
        return;
    if (m_page->takeUserAction())
        Q_EMIT permissionAnswered(id, behavior == QLatin1String("allow"));
}
