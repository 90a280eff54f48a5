/*
 * Builds the JavaScript for the dashboard page as strings and runs none of it itself. The start
 * script sets the sound flag, the theme and the palette; the update scripts set some or all of
 * these again and then call the page's redraw functions. The probes are expressions whose value is
 * the answer, and pageDrawnProbe() turns true only after the script from pageDrawMarkScript() has
 * counted its frames.
 */
#include "page/PageScripts.h"

#include "appearance/Theme.h"

QString soundFlagScript(bool soundActive)
{
    // There is no closing semicolon, so whatever is appended must begin with one, as the scripts
    // below do.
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
    // A missing element, an empty state and 'wait' all count as not answered; !! makes the result
    // a plain boolean.
    return QStringLiteral("(function(){var c=document.getElementById('conn');"
                          "return !!(c&&c.dataset.state&&c.dataset.state!=='wait');})()");
}

QString pageDrawMarkScript()
{
    // Counts n down once per animation frame: 3 to 2, 2 to 1, then 0 in the third callback, which
    // sets the mark. Running it again clears the mark first.
    return QStringLiteral("window.__varnelDrawn=false;(function(n){var f=function(){if(--n>0)requestAnimationFrame(f);"
                          "else window.__varnelDrawn=true;};requestAnimationFrame(f);})(3);");
}

QString pageDrawnProbe()
{
    return QStringLiteral("window.__varnelDrawn===true");
}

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
    // Messages posted before the channel is up wait in a queue and go out in order.
    return QStringLiteral(
        "(function(){"
        "var pending=[],target=null;"
        "window.webkit=window.webkit||{};"
        "window.webkit.messageHandlers=window.webkit.messageHandlers||{};"
        "window.webkit.messageHandlers.varnel={postMessage:function(body){"
        "if(target)target.postMessage(body);else pending.push(body);}};"
        "var connect=function(){"
        "if(!(window.qt&&qt.webChannelTransport)){setTimeout(connect,10);return;}"
        "new QWebChannel(qt.webChannelTransport,function(channel){"
        "target=channel.objects.varnel;"
        "while(pending.length)target.postMessage(pending.shift());});};"
        "connect();})();");
}
