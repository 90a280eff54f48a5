/*
 * Builds the scripts that style the dashboard page, report its state and carry its messages to the
 * native side. A message goes from the object made by messageHandlerShim() through a window
 * message to channelForwarder(), which passes it on over the web channel; the two share only that
 * event, so they can sit in different script worlds. onlyInPage() confines a script to the
 * dashboard's top-level page, and the control probes report what a press at a point or on the
 * focused element would do.
 */
#include "pageprocess/PageScripts.h"

#include "appearance/Theme.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEngineScript>

QString soundFlagScript(bool soundActive)
{
    return QStringLiteral("window.VARNEL_SOUND=") + (soundActive ? QStringLiteral("true") : QStringLiteral("false"));
}

static QString themeWord(bool dark)
{
    return dark ? QStringLiteral("dark") : QStringLiteral("light");
}

QString documentStartScript(bool dark, bool soundActive, const QString &paletteId)
{
    return soundFlagScript(soundActive)
        + QStringLiteral(";document.documentElement.classList.add('native');document.documentElement.dataset.theme='")
        + themeWord(dark) + QStringLiteral("';") + paletteJS(paletteId);
}

QString themeUpdateScript(bool dark, bool soundActive, const QString &paletteId)
{
    // The redraw calls come last so that they see the new flag, theme and palette; each is guarded
    // because the page may not have defined it yet.
    return soundFlagScript(soundActive) + QStringLiteral(";document.documentElement.dataset.theme='")
        + themeWord(dark) + QStringLiteral("';") + paletteJS(paletteId)
        + QStringLiteral(";if(window.renderLimits)renderLimits();if(window.renderSound)renderSound()");
}

QString soundUpdateScript(bool soundActive)
{
    return soundFlagScript(soundActive) + QStringLiteral(";if(window.renderSound)renderSound()");
}

QString pageAnsweredProbe()
{
    return QStringLiteral("(function(){var c=document.getElementById('conn');"
                          "return !!(c&&c.dataset.state&&c.dataset.state!=='wait');})()");
}

QString pageDrawMarkScript()
{
    return QStringLiteral("window.__varnelDrawn=false;(function(n){var f=function(){if(--n>0)requestAnimationFrame(f);"
                          "else window.__varnelDrawn=true;};requestAnimationFrame(f);})(3);");
}

QString pageDrawnProbe()
{
    return QStringLiteral("window.__varnelDrawn===true");
}

// Runs the script at once if the root element exists, otherwise when the observer first sees it.
// Disconnecting before run() keeps later changes to the document from running it again.
QString runOnceRootExists(const QString &script)
{
    // The script runs inside a function, so its own top-level names stay local; every name the
    // page relies on is set on window explicitly.
    return QStringLiteral("(function(){var run=function(){\n") + script
        + QStringLiteral("\n};if(document.documentElement){run();return;}"
                         "var o=new MutationObserver(function(){if(document.documentElement){o.disconnect();run();}});"
                         "o.observe(document,{childList:true});})();");
}

QString messageHandlerShim()
{
    // The page's own postMessage is taken before any of its scripts can replace it.
    return QStringLiteral(
        "(function(){"
        "var post=window.postMessage.bind(window),origin=location.origin;"
        "window.webkit=window.webkit||{};"
        "window.webkit.messageHandlers=window.webkit.messageHandlers||{};"
        "window.webkit.messageHandlers.varnel={postMessage:function(body){post({varnel:body},origin);}};"
        "})();");
}

// Bodies that arrive before the channel is up wait in `pending` and go out in order once `target`
// is set; connect() retries every 10 ms until Qt's transport appears. The test is for the key and
// not its value, so a body of null or 0 is forwarded too.
QString channelForwarder()
{
    // A message from another window (a frame, an opener) names another source; the capturing
    // listener, added before any of the page's, hears ours first.
    return QStringLiteral(
        "(function(){"
        "var pending=[],target=null;"
        "window.addEventListener('message',function(e){"
        "if(e.source!==window||!e.data||typeof e.data!=='object'||!Object.prototype.hasOwnProperty.call(e.data,'varnel'))"
        "return;"
        "if(target)target.postMessage(e.data.varnel);else pending.push(e.data.varnel);},true);"
        "var connect=function(){"
        "if(!(window.qt&&qt.webChannelTransport)){setTimeout(connect,10);return;}"
        "new QWebChannel(qt.webChannelTransport,function(channel){"
        "target=channel.objects.varnel;"
        "while(pending.length)target.postMessage(pending.shift());});};"
        "connect();})();");
}

QWebEngineScript documentCreationScript(const QString &name, const QString &source,
                                        quint32 world)
{
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    // Frames inside the page do not get the script, only the main frame.
    script.setRunsOnSubFrames(false);
    script.setSourceCode(source);
    return script;
}

QString channelBridge()
{
    QFile library(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!library.open(QIODevice::ReadOnly))
        return {};
    // The library comes first because the forwarder uses its QWebChannel; the line break keeps a
    // comment at the library's end from swallowing the forwarder.
    return QString::fromUtf8(library.readAll()) + QLatin1Char('\n') + channelForwarder();
}

namespace {

// A JavaScript string literal holding `text`, whatever it contains.
QString jsString(const QString &text)
{
    // JSON does the escaping: a"b becomes ["a\"b"], and dropping the first and last byte, the
    // brackets, leaves the quoted literal.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The page's origin as location.origin spells it: no default port.
QString originOf(const QUrl &url)
{
    QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    const QString scheme = origin.scheme().toLower();
    if ((scheme == QLatin1String("http") && origin.port() == 80) || (scheme == QLatin1String("https") && origin.port() == 443))
        origin.setPort(-1);
    return origin.toString(QUrl::FullyEncoded);
}

// Gives a list whose first item names the kind of control, followed by its data, or an empty list
// when there is nothing to press. closest() climbs from the element, so a press on an icon inside
// a button counts for the button: data-request 7 with data-perm allow gives
// ['answer','7','allow']. A disabled button or answers that are not a non-empty array of strings
// end the search with an empty list.
const QString kControlOf = QStringLiteral(
    "function(e){if(!e||!e.closest)return [];"
    "var b=e.closest('button[data-perm][data-request]');"
    "if(b)return b.disabled?[]:['answer',b.dataset.request,b.dataset.perm];"
    // The button that sends the answers to Claude's questions carries them: the press counts for
    // those answers alone.
    "var q=e.closest('button[data-quest][data-request][data-answers]');"
    "if(q){if(q.disabled)return [];try{var a=JSON.parse(q.dataset.answers);"
    "if(Array.isArray(a)&&a.length&&a.every(function(x){return typeof x==='string'}))"
    "return ['question',q.dataset.request].concat(a);}catch(x){}return [];}"
    // The reply's "Invia" carries the chat and the text it types.
    "var r=e.closest('button[data-reply][data-chat][data-text]');"
    "if(r)return r.disabled||!r.dataset.text?[]:['reply',r.dataset.chat,r.dataset.text];"
    "return e.closest('#sound')?['sounds']:[];}");

} // namespace

QString onlyInPage(const QUrl &pageUrl, const QString &script)
{
    // location.pathname is "/" for an address without a path, so the expected path must be too.
    QString path = pageUrl.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        path = QStringLiteral("/");
    // The query and fragment are not compared, as in isDashboardPage(). The line break after the
    // script keeps a closing line comment in it from hiding the end of the function.
    return QStringLiteral("(function(){if(window.top!==window||location.origin!==") + jsString(originOf(pageUrl))
        + QStringLiteral("||location.pathname!==") + jsString(path) + QStringLiteral(")return;\n") + script
        + QStringLiteral("\n})();");
}

QString controlAtPointProbe(double x, double y)
{
    // arg() applies to the last literal alone, so kControlOf is not searched for place markers. A
    // point outside the viewport finds no element and gives an empty list.
    return QStringLiteral("(") + kControlOf + QStringLiteral(")(document.elementFromPoint(%1,%2))").arg(x).arg(y);
}

QString focusedControlProbe()
{
    return QStringLiteral("(") + kControlOf + QStringLiteral(")(document.activeElement)");
}
