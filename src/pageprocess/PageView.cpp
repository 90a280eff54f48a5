#include "pageprocess/PageView.h"

#include "pageprocess/NavigationPolicy.h"
#include "pageprocess/PageScripts.h"
#include "pageprocess/WebBridge.h"
#include "pageprocess/WebPage.h"
#include "platform/ServiceOwnership.h"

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
const QString kHandlerScriptName = QStringLiteral("varnel-handler");
// The world the web channel lives in: the page's scripts never run there, so only our own
// forwarder, in the dashboard's own document, reaches the channel.
constexpr quint32 kBridgeWorld = QWebEngineScript::ApplicationWorld;
// Chromium's net::ERR_ABORTED: a navigation we turned away, or a load we stopped ourselves.
constexpr int kAborted = -3;

} // namespace

PageView::PageView(const QUrl &pageUrl, const PageLook &look, UrlOpener &opener, QObject *parent)
    : QObject(parent), m_pageUrl(pageUrl), m_look(look)
{
    m_web = new QWebEngineView();
    // A profile that keeps nothing on disk: the page stores nothing, and starts sooner without.
    // It goes after the view and its page (see the destructor).
    m_page = new WebPage(new QWebEngineProfile(this), pageUrl, opener, m_web);
    m_web->setPage(m_page);
    // Until the page paints, and while the service is not there yet, the view shows the window's
    // own backdrop: no error page of the engine's own between retries. (A transparent page is
    // not composited on screen by the engine's software path, so the view paints the same colour
    // as the window rather than none.)
    m_page->setBackgroundColor(pageBackdrop(look.dark));
    m_page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);

    m_bridge = new WebBridge(this);
    auto *channel = new QWebChannel(m_page);
    channel->registerObject(QStringLiteral("varnel"), m_bridge);
    m_page->setWebChannel(channel, kBridgeWorld);
    connect(m_bridge, &WebBridge::messageReceived, this, &PageView::onMessage);
    // Every script of ours runs only in the dashboard's own document: another document, a frame,
    // or the page's address after it went elsewhere, gets none of them.
    m_page->scripts().insert(documentCreationScript(
        kBridgeScriptName, onlyInPage(pageUrl, channelBridge()), kBridgeWorld));
    m_page->scripts().insert(documentCreationScript(kHandlerScriptName, onlyInPage(pageUrl, messageHandlerShim())));
    installStartScript();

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
    connect(&m_retry, &QTimer::timeout, this, &PageView::load);
    connect(m_page, &QWebEnginePage::loadingChanged, this, &PageView::onLoading);
    m_answeredProbe.setInterval(25);
    connect(&m_answeredProbe, &QTimer::timeout, this, &PageView::probeAnswered);

    load();
}

PageView::~PageView()
{
    // The view may sit in a window that outlives us for a moment at exit; take it down first.
    delete m_web;
}

void PageView::setTimings(int loadTimeoutMs, int retryDelayMs)
{
    m_loadTimeout.setInterval(loadTimeoutMs);
    m_retry.setInterval(retryDelayMs);
}

void PageView::load()
{
    m_retry.stop();
    m_ownDocument = false;
    // Anyone may listen on the service's port while the service is not running: the page is
    // asked only of this user's own listener, or it is not asked at all.
    m_listener = ServiceOwnership::ownListeners(m_pageUrl);
    if (m_listener.isEmpty()) {
        Q_EMIT loadFailed();
        retry();
        return;
    }
    m_loadTimeout.start();
    m_web->load(m_pageUrl);
}

void PageView::retry()
{
    m_retry.start();
}

void PageView::installStartScript()
{
    m_startScript = documentStartScript(m_look.dark, m_look.sound, m_look.palette);
    QWebEngineScriptCollection &scripts = m_page->scripts();
    for (const QWebEngineScript &old : scripts.find(kStartScriptName))
        scripts.remove(old);
    scripts.insert(documentCreationScript(kStartScriptName, onlyInPage(m_pageUrl, runOnceRootExists(m_startScript))));
}

void PageView::setLook(const PageLook &look)
{
    const PageLook was = std::exchange(m_look, look);
    installStartScript();
    // Nothing to update while no page is shown, and a failing script changes nothing: either way
    // the result is of no interest.
    if (was.dark != look.dark || was.palette != look.palette) {
        m_page->setBackgroundColor(pageBackdrop(look.dark));
        m_page->runJavaScript(themeUpdateScript(look.dark, look.sound, look.palette), QWebEngineScript::MainWorld);
    } else if (was.sound != look.sound) {
        m_page->runJavaScript(soundUpdateScript(look.sound), QWebEngineScript::MainWorld);
    }
}

void PageView::whenAnswered(std::function<void()> then)
{
    m_waitingForAnswer.append(std::move(then));
    if (!m_answeredProbe.isActive()) {
        m_answeredProbe.start();
        probeAnswered();
    }
}

void PageView::probeAnswered()
{
    // First the page's answer, then a few frames of it: only a drawn frame reaches the window.
    QPointer<PageView> self(this);
    const bool drawing = m_drawing;
    m_page->runJavaScript(drawing ? pageDrawnProbe() : pageAnsweredProbe(), QWebEngineScript::MainWorld,
                          [self, drawing](const QVariant &yes) {
                              if (!self || !yes.toBool() || !self->m_answeredProbe.isActive() || drawing != self->m_drawing)
                                  return;
                              if (!drawing) {
                                  self->m_drawing = true;
                                  self->m_page->runJavaScript(pageDrawMarkScript(), QWebEngineScript::MainWorld);
                                  return;
                              }
                              self->m_drawing = false;
                              self->m_answeredProbe.stop();
                              for (const std::function<void()> &then : std::exchange(self->m_waitingForAnswer, {}))
                                  then();
                          });
}

void PageView::onLoading(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_loadTimeout.stop();
        // A document the engine shows without asking first (about:blank, which the page's script
        // may go to) is no place to stay: the dashboard comes back.
        if (!isDashboardPage(m_pageUrl, info.url())) {
            load();
            break;
        }
        // The same listeners as when the load began: nobody else can have answered it. Otherwise
        // the document is no one's we know: emptied (from our own world, which its scripts cannot
        // stop), deaf, and asked for again.
        if (ServiceOwnership::ownListeners(m_pageUrl) != m_listener) {
            m_page->runJavaScript(QStringLiteral("document.documentElement&&document.documentElement.replaceChildren()"),
                                  kBridgeWorld);
            Q_EMIT loadFailed();
            retry();
            break;
        }
        m_ownDocument = true;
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

void PageView::onMessage(const QVariant &body)
{
    if (!m_ownDocument)
        return;
    // Both messages count only when the user's own hand worked that very control in the page.
    if (body.userType() == QMetaType::QString && body.toString() == QLatin1String("sounds")) {
        QPointer<PageView> self(this);
        m_page->whenUserWorked({QStringLiteral("sounds")}, [self] {
            if (self)
                Q_EMIT self->soundsRequested();
        });
        return;
    }
    // {"reply": {"id": ..., "text": ...}}
    const QVariantMap reply = body.toMap().value(QStringLiteral("reply")).toMap();
    if (!reply.isEmpty()) {
        const QString id = reply.value(QStringLiteral("id")).toString();
        const QString text = reply.value(QStringLiteral("text")).toString();
        if (id.isEmpty() || text.isEmpty())
            return;
        QPointer<PageView> self(this);
        m_page->whenUserWorked({QStringLiteral("reply"), id, text}, [self, id, text] {
            if (self)
                Q_EMIT self->replyRequested(id, text);
        });
        return;
    }
    // {"question": {"id": ..., "answers": ["...", ...]}}
    const QVariantMap question = body.toMap().value(QStringLiteral("question")).toMap();
    if (!question.isEmpty()) {
        const QString id = question.value(QStringLiteral("id")).toString();
        const QVariantList given = question.value(QStringLiteral("answers")).toList();
        QStringList answers;
        for (const QVariant &a : given)
            if (a.userType() == QMetaType::QString)
                answers << a.toString();
        if (id.isEmpty() || answers.isEmpty() || answers.size() != given.size())
            return;
        QPointer<PageView> self(this);
        m_page->whenUserWorked(QStringList{QStringLiteral("question"), id} + answers, [self, id, answers] {
            if (self)
                Q_EMIT self->permissionAnswered(id, true, answers);
        });
        return;
    }
    // {"permission": {"id": ..., "behavior": "allow" | "deny"}}
    const QVariantMap answer = body.toMap().value(QStringLiteral("permission")).toMap();
    const QString id = answer.value(QStringLiteral("id")).toString();
    const QString behavior = answer.value(QStringLiteral("behavior")).toString();
    if (id.isEmpty() || (behavior != QLatin1String("allow") && behavior != QLatin1String("deny")))
        return;
    QPointer<PageView> self(this);
    m_page->whenUserWorked({QStringLiteral("answer"), id, behavior}, [self, id, behavior] {
        if (self)
            Q_EMIT self->permissionAnswered(id, behavior == QLatin1String("allow"), {});
    });
}
