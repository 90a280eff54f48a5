#include "model/Model.h"

#include "model/ServiceAddress.h"
#include "model/StateAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

namespace {

QNetworkRequest serviceRequest(const QString &path, int timeoutMs)
{
    QNetworkRequest request(serviceUrl(path));
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("X-Tavrin", "1");
    return request;
}

// Connection, time-out and proxy failures leave no answer worth reading; an HTTP error status
// still carries a body, and only the body counts.
bool transportFailed(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace

Model::Model(QObject *parent)
    : QObject(parent), m_net(new QNetworkAccessManager(this))
{
    m_parser.setMaxThreadCount(1);
    // Keep the worker alive between polls instead of starting a thread every 2 s.
    m_parser.setExpiryTimeout(-1);
}

Model::~Model()
{
    // Parses still queued must not post results to a model that is going away.
    m_parser.clear();
    m_parser.waitForDone();
}

int Model::needsCount() const
{
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [](const Row &r) { return r.needs(); }));
}

int Model::workingCount() const
{
    return static_cast<int>(std::count_if(m_rows.begin(), m_rows.end(), [](const Row &r) { return r.busy(); }));
}

void Model::start()
{
    if (m_timer)
        return;
    refresh();
    m_timer = new QTimer(this);
    m_timer->setInterval(kPollIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &Model::refresh);
    m_timer->start();
}

void Model::refresh()
{
    QNetworkRequest request = serviceRequest(QStringLiteral("/api/state"), kRequestTimeoutMs);
    if (m_hooks.soundActive && m_hooks.soundActive())
        request.setRawHeader("X-VARNEL-Sound", "1");
    // The tag of the answer the model holds: while nothing changed the service answers 304 with
    // no body, and there is nothing to read, parse or compare.
    const QByteArray held = m_tag;
    if (!held.isEmpty())
        request.setRawHeader("If-None-Match", held);
    QNetworkReply *reply = m_net->get(request);

    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge](qint64 received, qint64 total) {
        if (received > kMaxAnswerBytes || total > kMaxAnswerBytes) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, tooLarge, held] {
        reply->deleteLater();
        const bool answered = !*tooLarge && !transportFailed(reply->error());
        // A 304 only counts as "unchanged" when we asked with a tag: from anything else it is
        // an answer without a body, that is an unusable one.
        if (answered && !held.isEmpty()
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 304) {
            // Through the parser's queue all the same, so it lands after the answers that
            // finished before it.
            m_parser.start([this, held] {
                QMetaObject::invokeMethod(this, [this, held] { applyUnchanged(held); }, Qt::QueuedConnection);
            });
            return;
        }
        QByteArray body, tag;
        if (answered) {
            body = reply->readAll();
            tag = reply->rawHeader("ETag");
        }
        m_parser.start([this, body = std::move(body), tag = std::move(tag)] {
            StateAnswer answer = parseStateAnswer(body);
            QMetaObject::invokeMethod(
                this, [this, answer = std::move(answer), tag] { apply(answer, tag); }, Qt::QueuedConnection);
        });
    });
}

void Model::apply(const StateAnswer &answer, const QByteArray &tag)
{
    if (answer.usable) {
        if (m_rows != answer.rows) {
            m_rows = answer.rows;
            emit rowsChanged();
        }
        if (m_limits != answer.limits) {
            m_limits = answer.limits;
            emit limitsChanged();
        }
        if (m_machines != answer.machines) {
            m_machines = answer.machines;
            emit machinesChanged();
        }
        m_chats = answer.chats;
        m_limitSnaps = answer.limitSnaps;
        m_tag = tag;
    }
    // After an unusable answer the tag stays with the rows it stands for: a service that comes
    // back with nothing new says 304 to them.
    finishPoll(answer.usable, answer.chats, answer.limitSnaps);
}

void Model::applyUnchanged(const QByteArray &held)
{
    // An answer with another tag landed after this poll was sent: what we hold is not what the
    // 304 confirms, so the next poll asks for the whole answer.
    if (held != m_tag)
        m_tag.clear();
    finishPoll(true, m_chats, m_limitSnaps);
}

void Model::finishPoll(bool usable, const ChatSnaps &chats, const LimitSnaps &limits)
{
    if (m_online != usable) {
        m_online = usable;
        emit onlineChanged();
    }
    if (usable && m_hooks.publish)
        m_hooks.publish(m_rows, m_limits);
    if (m_hooks.handle)
        m_hooks.handle(usable, chats, limits);
    if (m_hooks.updateStatusItem)
        m_hooks.updateStatusItem();
    emit polled();
}

QNetworkReply *Model::postJson(const QString &path, const QByteArray &body, int timeoutMs)
{
    QNetworkRequest request = serviceRequest(path, timeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return m_net->post(request, body);
}

void Model::post(const QString &path, const QString &id, const std::optional<QString> &mode)
{
    QJsonObject body{{QStringLiteral("id"), id}};
    if (mode)
        body.insert(QStringLiteral("mode"), *mode);
    QNetworkReply *reply = postJson(path, QJsonDocument(body).toJson(QJsonDocument::Compact), kRequestTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        refresh();
    });
}

void Model::refreshLimits()
{
    if (m_limBusy)
        return;
    setLimBusy(true);
    QNetworkReply *reply = postJson(QStringLiteral("/api/limits/refresh"), QByteArrayLiteral("{}"), kLimitsTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        setLimBusy(false);
        refresh();
    });
}

void Model::changeMachine(bool add, const QString &destination, std::function<void(const QString &)> done)
{
    const QJsonObject body{{QStringLiteral("destination"), destination}};
    QNetworkReply *reply = postJson(add ? QStringLiteral("/api/machines/add") : QStringLiteral("/api/machines/remove"),
                                    QJsonDocument(body).toJson(QJsonDocument::Compact), kRequestTimeoutMs);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString error;
        if (transportFailed(reply->error()) || status == 0)
            error = QStringLiteral("Il servizio locale non risponde: le macchine si gestiscono attraverso di lui.");
        else if (status == 404)
            error = QStringLiteral("Il servizio locale non conosce ancora le altre macchine: aggiornalo qui sotto.");
        else if (status != 200)
            error = QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("error")).toString(
                QStringLiteral("Il servizio locale ha rifiutato la richiesta."));
        if (done)
            done(error);
        refresh();
    });
}

void Model::setLimBusy(bool busy)
{
    if (m_limBusy == busy)
        return;
    m_limBusy = busy;
    emit limBusyChanged();
}
