#pragma once

#include <QByteArray>
#include <QColor>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

// The application and its page process (see PageHost) speak over the page process's standard
// input and a pipe of its own, in lines of compact JSON, one object each: the application's
// orders carry "op", the page's news carries "ev". Both ends are this program; the pipe is
// private to them.

// What the dashboard page shows besides the chats: the look and whether alerts are on.
struct PageLook {
    bool dark = false;
    bool sound = false;
    QString palette = QStringLiteral("petrolio");

    QJsonObject toJson() const
    {
        return {{QStringLiteral("dark"), dark}, {QStringLiteral("sound"), sound}, {QStringLiteral("palette"), palette}};
    }
    static PageLook fromJson(const QJsonObject &json)
    {
        PageLook look;
        look.dark = json.value(QStringLiteral("dark")).toBool();
        look.sound = json.value(QStringLiteral("sound")).toBool();
        look.palette = json.value(QStringLiteral("palette")).toString(look.palette);
        return look;
    }
};

// The main window's background under the page: black in the dark look, white at 93 % otherwise.
inline QColor pageBackdrop(bool dark)
{
    return dark ? QColor(Qt::black) : QColor::fromRgbF(0.93f, 0.93f, 0.93f);
}

namespace PageLink {

inline QByteArray line(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

// Takes the complete lines off the front of `buffer`, each read as an object; a line that is not
// one is dropped.
inline QList<QJsonObject> takeMessages(QByteArray &buffer)
{
    QList<QJsonObject> messages;
    qsizetype start = 0;
    for (qsizetype end; (end = buffer.indexOf('\n', start)) >= 0; start = end + 1) {
        const QJsonDocument document = QJsonDocument::fromJson(buffer.mid(start, end - start));
        if (document.isObject())
            messages.append(document.object());
    }
    buffer.remove(0, start);
    return messages;
}

} // namespace PageLink
