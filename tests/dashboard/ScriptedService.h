#pragma once

#include "TestHttpServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

// Stands in for the local service: serves the dashboard page at "/" and answers the state, mark,
// hide and limits requests from the sessions and limit windows the test sets, applying marks and
// hides to them the way the service does. Every request is recorded.
class ScriptedService : public QObject {
    Q_OBJECT
public:
    enum class Health { Ok, Garbage, Hang };

    explicit ScriptedService(QByteArray pageHtml, QObject *parent = nullptr);

    QString base() const { return m_server.base(); }
    QList<TestHttpServer::Request> &requests() { return m_server.requests; }
    // Requests other than state polls, in arrival order.
    QList<TestHttpServer::Request> actions() const;
    int statePolls() const;

    QJsonArray sessions;
    QJsonArray windows;
    // Sent as "storage" when set: what the service says about saving its data.
    QJsonObject storage;
    Health health = Health::Ok;
    int refreshDelayMs = 0;
    // The next state poll is answered this late, with what was true when it arrived.
    int slowNextPollMs = 0;
    // Tags state answers as the service does (ETag, 304 and no body to the current tag).
    bool tagged = false;

private:
    TestHttpServer::Response answer(const TestHttpServer::Request &request);
    void apply(const QByteArray &path, const QByteArray &body);

    TestHttpServer m_server;
    QByteArray m_page;
};
