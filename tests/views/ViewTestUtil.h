#pragma once

#include "model/Model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

// A state answer of the local service with these chats and limit windows.
inline QByteArray stateAnswer(const QList<QJsonObject> &sessions, const QList<QJsonObject> &windows = {})
{
    QJsonArray s, w;
    for (const QJsonObject &o : sessions)
        s.append(o);
    for (const QJsonObject &o : windows)
        w.append(o);
    return QJsonDocument(QJsonObject{{"sessions", s}, {"limits", QJsonObject{{"windows", w}}}, {"now", 1781280000}})
        .toJson(QJsonDocument::Compact);
}

inline QJsonObject chat(const QString &id, const QString &state, const QString &title = QStringLiteral("Chat"))
{
    return QJsonObject{{"id", id}, {"vis", "visible"}, {"state", state}, {"title", title}};
}

inline QJsonObject window(const QString &label, double pct, double resetsAt = 0)
{
    return QJsonObject{{"label", label}, {"pct", pct}, {"resetsAt", resetsAt}};
}

// Polls once and waits until the answer has reached the views.
inline bool pollOnce(Model &model)
{
    QSignalSpy polled(&model, &Model::polled);
    model.refresh();
    return polled.wait(10000);
}
