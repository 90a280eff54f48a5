#include "model/PermissionAnswers.h"

#include "config/SettingsKeys.h"
#include "model/ServiceHttp.h"
#include "platform/StoredValues.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace {

QString originName(PermissionAnswers::Origin origin)
{
    switch (origin) {
    case PermissionAnswers::Origin::Bar:
        return QStringLiteral("bar");
    case PermissionAnswers::Origin::Page:
        return QStringLiteral("page");
    case PermissionAnswers::Origin::Banner:
        return QStringLiteral("banner");
    }
    return {};
}

} // namespace

PermissionAnswers::PermissionAnswers(QSettings &settings, QString home, QObject *parent)
    : QObject(parent), m_settings(settings), m_home(std::move(home))
{
}

bool PermissionAnswers::enabledIn(const QSettings &settings)
{
    return storedBool(settings.value(SettingsKeys::answerPermissions)).value_or(false);
}

bool PermissionAnswers::enabled() const
{
    return enabledIn(m_settings);
}

QByteArray PermissionAnswers::key() const
{
    // Read at every use: the service makes it at its first start, after the application began.
    QFile file(m_home + QStringLiteral("/.claude/tavrin/answer-key"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(256).trimmed();
}

void PermissionAnswers::send(const QString &path, const QByteArray &body, std::function<void(bool)> done)
{
    ServiceHttp::Request request;
    request.method = "POST";
    request.path = path;
    request.body = body;
    request.timeoutMs = kTimeoutMs;
    // The key goes out only on a connection whose other end is this user's own service.
    request.headers.emplaceBack("X-Varnel-Key", key());
    ServiceHttp::send(this, std::move(request),
                      [done = std::move(done)](const ServiceAnswer &reply) { done(reply.status == 200); });
}

void PermissionAnswers::setEnabled(bool on)
{
    m_settings.setValue(SettingsKeys::answerPermissions, on);
    sendSwitch(on);
}

void PermissionAnswers::tellService()
{
    sendSwitch(enabled());
}

void PermissionAnswers::sendSwitch(bool on)
{
    const QJsonObject body{{QStringLiteral("on"), on}};
    send(QStringLiteral("/api/permission/switch"), QJsonDocument(body).toJson(QJsonDocument::Compact),
         [this, on](bool ok) { emit switchSent(on, ok); });
}

void PermissionAnswers::answer(const QString &requestId, bool allow, Origin origin, const QStringList &answers)
{
    if (!enabled())
        return;
    QJsonObject body{{QStringLiteral("id"), requestId},
                     {QStringLiteral("behavior"), allow ? QStringLiteral("allow") : QStringLiteral("deny")},
                     {QStringLiteral("origin"), originName(origin)}};
    if (!answers.isEmpty())
        body.insert(QStringLiteral("answers"), QJsonArray::fromStringList(answers));
    send(QStringLiteral("/api/permission/answer"), QJsonDocument(body).toJson(QJsonDocument::Compact),
         [this, requestId](bool ok) { emit answered(requestId, ok); });
}
