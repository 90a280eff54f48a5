#pragma once

#include <QString>
#include <QUrl>
#include <QWebEngineScript>

// The small scripts that keep the dashboard page in step with the application: the theme, the
// palette and whether alerts are on. The texts are a contract with the page and must stay exact.

// "window.VARNEL_SOUND=true" or "…=false".
QString soundFlagScript(bool soundActive);

// Run at document start: the sound flag, the class "native", the theme and the palette.
QString documentStartScript(bool dark, bool soundActive, const QString &paletteId);

// Run in a shown page when the theme or palette changes; lets the page redraw what it painted.
QString themeUpdateScript(bool dark, bool soundActive, const QString &paletteId);

// Run in a shown page when the alert switch changes.
QString soundUpdateScript(bool soundActive);

// True once the page has drawn its first answer of the service (its connection badge, "#conn",
// has left its "wait" state); false while it is still connecting, or when it is not the dashboard.
QString pageAnsweredProbe();

// Marks the page undrawn until the engine has drawn two frames of it, which pageDrawnProbe tells.
// A frame is drawn only while the page is shown: the second one means the first reached the view.
QString pageDrawMarkScript();
QString pageDrawnProbe();

// Chromium runs document-creation scripts before the root element exists, so a script that
// touches document.documentElement would throw. This wraps `script` so it runs as soon as the
// root element appears (at once if it is already there), still before any of the page's scripts.
QString runOnceRootExists(const QString &script);

// Defines window.webkit.messageHandlers.varnel.postMessage in the page's own world, so the page
// posts its messages the same way in every engine. A message goes to the page's window tagged
// as ours, where channelForwarder (in a world of its own) takes it up: the page's world never
// holds the web channel itself.
QString messageHandlerShim();

// Hands the messages messageHandlerShim posts in this same window, and only those, to the web
// channel's "varnel" object, in order; those posted before the channel is up wait. Runs in the
// world the channel is offered to, with qwebchannel.js before it.
QString channelForwarder();
// qwebchannel.js and channelForwarder: the whole script of the channel's world.
QString channelBridge();

// A script run at document creation, in the main frame only, in `world`.
QWebEngineScript documentCreationScript(const QString &name, const QString &source,
                                        quint32 world = QWebEngineScript::MainWorld);

// Runs `script` only in the dashboard's own document: the main frame at `pageUrl`'s origin and
// path (any query or fragment). Checked at document creation, before any of the page's scripts.
QString onlyInPage(const QUrl &pageUrl, const QString &script);

// What is under a point of the page (in CSS pixels), or has the keyboard, as the page's controls
// that need the user's own hand see it: ["answer", request id, "allow" | "deny"] for a request's
// enabled answer button, ["sounds"] for the sound control, [] for anything else. Run in a world
// of our own, so that no script of the page can answer in its place.
QString controlAtPointProbe(double x, double y);
QString focusedControlProbe();
