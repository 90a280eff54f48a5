/*
 * Answers the page's HTTP requests from public fields that a test changes between polls. Each
 * request reaches answer(), which builds the state from those fields at that moment; a POST goes
 * through apply(), which edits sessions, so the next poll shows the result. Changes take effect
 * without a restart, and the request list kept by m_server is what tests count and inspect.
 */
#include "ScriptedService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

ScriptedService::ScriptedService(QByteArray pageHtml, QObject *parent)
    : QObject(parent), m_page(std::move(pageHtml))
{
    m_server.setHandler([this](const TestHttpServer::Request &r) { return answer(r); });
}

// Selects by method, so the page load and other GETs are left out along with the state polls.
QList<TestHttpServer::Request> ScriptedService::actions() const
{
    QList<TestHttpServer::Request> out;
    for (const auto &r : m_server.requests)
        if (r.method != "GET")
            out.append(r);
    return out;
}

int ScriptedService::statePolls() const
{
    int n = 0;
    for (const auto &r : m_server.requests)
        n += (r.method == "GET" && r.path == "/api/state") ? 1 : 0;
    return n;
}

TestHttpServer::Response ScriptedService::answer(const TestHttpServer::Request &request)
{
    TestHttpServer::Response res;
    if (request.method == "GET" && request.path == "/") {
        res.contentType = "text/html; charset=utf-8";
        res.body = m_page;
        return res;
    }
    // The page itself is served above, before the header check, because a browser's navigation
    // carries no X-Tavrin.
    if (!request.path.startsWith("/api/")) {
        res.status = 404;
        return res;
    }
    if (request.header("X-Tavrin") != "1") {
        res.status = 400;
        res.body = R"({"error":"missing X-Tavrin"})";
        return res;
    }
    if (request.method == "GET" && request.path == "/api/state") {
        if (health == Health::Hang) {
            res.hang = true;
            return res;
        }
        if (health == Health::Garbage) {
            res.status = 500;
            res.body = "upstream exploded";
            res.contentType = "text/plain";
            return res;
        }
        QJsonObject state{{"sessions", sessions},
                          {"limits", QJsonObject{{"windows", windows}}},
                          {"version", "0.1.0-test"}};
        if (!storage.isEmpty())
            state.insert(QStringLiteral("storage"), storage);
        // "now" is added after the hash. Inside it, the tag would change with each second and a
        // 304 would hardly occur.
        if (tagged) {
            // Everything but the instant, as the service's tag.
            const QByteArray tag = "W/\"" + QCryptographicHash::hash(QJsonDocument(state).toJson(), QCryptographicHash::Md5).toHex() + '"';
            res.headers = {{"ETag", tag}};
            if (request.header("If-None-Match") == tag) {
                res.status = 304;
                res.delayMs = slowNextPollMs;
                // Cleared once used, so the delay holds for a single poll, whether it ends in a
                // 304 or a full answer.
                slowNextPollMs = 0;
                return res;
            }
        }
        state.insert(QStringLiteral("now"), double(QDateTime::currentSecsSinceEpoch()));
        res.body = QJsonDocument(state).toJson(QJsonDocument::Compact);
        res.delayMs = slowNextPollMs;
        slowNextPollMs = 0;
        return res;
    }
    if (request.method == "POST") {
        apply(request.path, request.body);
        res.body = R"({"ok":true})";
        if (request.path == "/api/limits/refresh")
            res.delayMs = refreshDelayMs;
        return res;
    }
    res.status = 404;
    return res;
}

// An unknown id changes nothing. The object s is a copy, so it takes effect only when written back
// at the end of the loop body.
void ScriptedService::apply(const QByteArray &path, const QByteArray &body)
{
    const QJsonObject in = QJsonDocument::fromJson(body).object();
    const QString id = in.value("id").toString();
    for (int i = 0; i < sessions.size(); ++i) {
        QJsonObject s = sessions[i].toObject();
        if (s.value("id").toString() != id)
            continue;
        if (path == "/api/hide") {
            s["vis"] = "hidden";
        } else if (path == "/api/mark") {
            const QString mode = in.value("mode").toString();
            // "clear" removes the mark and leaves the state as it is. "needs" gives needs_you, and
            // another mode gives done.
            if (mode == "clear") {
                s["manual"] = QJsonValue::Null;
            } else {
                s["manual"] = QJsonObject{{"mode", mode}};
                s["state"] = mode == "needs" ? "needs_you" : "done";
            }
        }
        sessions[i] = s;
    }
}
