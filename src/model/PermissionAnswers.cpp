/*
 * Sends the user's decisions to the local service as small JSON bodies, each POSTed with the key
 * header through send(). The choice itself lives only in the settings and is read from there at
 * every use, so no copy here can go out of date. A status of 200 is the only success. The switch
 * and the permission answers report it by signal, a typed reply through its callback.
 */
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
    // With no default case, a compiler that checks enum switches can point out an Origin that has
    // no word here.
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

// The settings are held by reference, so they must outlive this object.
PermissionAnswers::PermissionAnswers(QSettings &settings, QString home, QObject *parent)
    : QObject(parent), m_settings(settings), m_home(std::move(home))
{
}

bool PermissionAnswers::enabledIn(const QSettings &settings)
{
    // When storedBool yields no value, the switch counts as off.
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
    // A file that cannot be opened gives an empty key.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most 256 bytes; trimming drops a closing newline, which cannot stand in a header
    // value.
    return file.read(256).trimmed();
}

void PermissionAnswers::send(const QString &path, const QByteArray &body,
                             std::function<void(const ServiceAnswer &)> done)
{
    ServiceHttp::Request request;
    request.method = "POST";
    request.path = path;
    request.body = body;
    request.timeoutMs = kTimeoutMs;
    // The key goes out only on a connection whose other end is this user's own service.
    request.headers.emplaceBack("X-Varnel-Key", key());
    ServiceHttp::send(this, std::move(request), std::move(done));
}

void PermissionAnswers::setEnabled(bool on)
{
    // Stored before it is sent, so the choice holds even if the service does not answer;
    // tellService() can send it again later.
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
    // The signal carries the value this request was sent with, even if the user has flipped the
    // switch since.
    send(QStringLiteral("/api/permission/switch"), QJsonDocument(body).toJson(QJsonDocument::Compact),
         [this, on](const ServiceAnswer &reply) { emit switchSent(on, reply.status == 200); });
}

void PermissionAnswers::answer(const QString &requestId, bool allow, Origin origin, const QStringList &answers)
{
    // Returns without emitting answered(), so a caller must not count on that signal while the
    // switch is off.
    if (!enabled())
        return;
    QJsonObject body{{QStringLiteral("id"), requestId},
                     {QStringLiteral("behavior"), allow ? QStringLiteral("allow") : QStringLiteral("deny")},
                     {QStringLiteral("origin"), originName(origin)}};
    // The key is left out when there are no answers, so a plain allow or deny carries just id,
    // behavior and origin.
    if (!answers.isEmpty())
        body.insert(QStringLiteral("answers"), QJsonArray::fromStringList(answers));
    send(QStringLiteral("/api/permission/answer"), QJsonDocument(body).toJson(QJsonDocument::Compact),
         [this, requestId](const ServiceAnswer &reply) { emit answered(requestId, reply.status == 200); });
}

// `done` must hold a function, since it is called without a check.
void PermissionAnswers::reply(const QString &chatId, const QString &text, Origin origin,
                              std::function<void(bool, const QString &)> done)
{
    const QJsonObject body{{QStringLiteral("id"), chatId}, {QStringLiteral("text"), text},
                           {QStringLiteral("origin"), originName(origin)}};
    send(QStringLiteral("/api/reply"), QJsonDocument(body).toJson(QJsonDocument::Compact),
         [done = std::move(done)](const ServiceAnswer &answer) {
             if (answer.status == 200) {
                 done(true, {});
                 return;
             }
             // The service's own sentence when it refused; the service's words are text only.
             const QString why = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("error")).toString();
             // Only a 409 with an "error" text shows the service's words, cut to 300 UTF-16 units.
             // Any other failure, or a 409 whose body is not readable JSON, gives the fixed
             // sentence.
             done(false, answer.status == 409 && !why.isEmpty()
                             ? why.left(300)
                             : QStringLiteral("Il servizio locale non ha preso la risposta."));
         });
}
