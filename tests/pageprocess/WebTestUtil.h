#pragma once

#include "FreePort.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <memory>

// Runs `script` in the page's main world and waits for its value.
inline QVariant evalJs(QWebEnginePage *page, const QString &script, int timeoutMs = 10000)
{
    auto result = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    page->runJavaScript(script, [result, done](const QVariant &value) {
        *result = value;
        *done = true;
    });
    (void)QTest::qWaitFor([&] { return *done; }, timeoutMs);
    return *result;
}

// Clicks the element with this id as a user would (some navigations need a real gesture).
inline bool clickElement(QWebEngineView *view, const QString &id)
{
    const QVariantList box = evalJs(view->page(),
                                    QStringLiteral("(function(){var r=document.getElementById('%1')"
                                                   ".getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2]})()")
                                        .arg(id))
                                 .toList();
    if (box.size() != 2)
        return false;
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    const QPoint at(int(box[0].toDouble()), int(box[1].toDouble()));
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    return true;
}

// An HTTP server that starts listening only when told to, on a port chosen beforehand: the local
// service as it appears some time after the application.
class LateServer : public QObject {
public:
    LateServer(quint16 port, QByteArray html) : m_port(port), m_html(std::move(html))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n"))
                        return;
                    ++requests;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                  + QByteArray::number(m_html.size()) + "\r\nConnection: close\r\n\r\n" + m_html);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    bool start() { return m_server.listen(QHostAddress::LocalHost, m_port); }
    int requests = 0;

private:
    QTcpServer m_server;
    quint16 m_port;
    QByteArray m_html;
};
