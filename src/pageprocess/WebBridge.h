#pragma once

#include <QObject>
#include <QVariant>

// The object the page reaches as window.webkit.messageHandlers.varnel (through the web channel).
class WebBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The page's message body as it posted it: a text, a number, an object…
    Q_INVOKABLE void postMessage(const QVariant &body) { Q_EMIT messageReceived(body); }

Q_SIGNALS:
    void messageReceived(const QVariant &body);
};
