#include "model/Model.h"

#include "model/ServiceChannel.h"
#include "model/ServiceHttp.h"
#include "model/StateAnswer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

Model::Model(QObject *parent)
    : QObject(parent)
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
    m_timer->setInterval(channelUp() ? m_upPollMs : m_downPollMs);
    connect(m_timer, &QTimer::timeout, this, &Model::refresh);
    m_timer->start();
}

void Model::followChanges()
{
    if (m_channel)
        return;
    m_channel = new ServiceChannel(this);
    connect(m_channel, &ServiceChannel::changed, this, &Model::changeNoticed);
    connect(m_channel, &ServiceChannel::upChanged, this, &Model::channelUpOrDown);
    m_channel->start();
}

bool Model::channelUp() const
{
    return m_channel && m_channel->isUp();
}

void Model::setPollIntervals(int upMs, int downMs)
{
    m_upPollMs = upMs;
    m_downPollMs = downMs;
    if (m_timer)
        m_timer->setInterval(channelUp() ? m_upPollMs : m_downPollMs);
}

void Model::channelUpOrDown(bool up)
{
    if (m_timer)
        m_timer->start(up ? m_upPollMs : m_downPollMs);
    emit channelUpChanged();
    // A channel that drops most often means a service that went away: the poll tells at once.
    if (!up && m_timer)
        refresh();
}

void Model::changeNoticed()
{
    if (m_reading > 0) {
        // The read on its way may have been answered before this change.
        m_readAgain = true;
        return;
    }
    refresh();
}

void Model::refresh()
{
    ++m_reading;
    // A read now stands for the poll that was due.
    if (m_timer)
        m_timer->start();
    ServiceHttp::Request request;
    request.path = QStringLiteral("/api/state");
    request.timeoutMs = kRequestTimeoutMs;
    request.maxBytes = kMaxAnswerBytes;
    if (m_hooks.soundActive && m_hooks.soundActive())
        request.headers.emplaceBack("X-VARNEL-Sound", "1");
    // The tag of the answer the model holds: while nothing changed the service answers 304 with
    // no body, and there is nothing to read, parse or compare.
    const QByteArray held = m_tag;
    if (!held.isEmpty())
        request.headers.emplaceBack("If-None-Match", held);
    ServiceHttp::send(this, std::move(request), [this, held](const ServiceAnswer &reply) {
        // A 304 only counts as "unchanged" when we asked with a tag: from anything else it is
        // an answer without a body, that is an unusable one.
        if (reply.answered() && !held.isEmpty() && reply.status == 304) {
            // Through the parser's queue all the same, so it lands after the answers that
            // finished before it.
            m_parser.start([this, held] {
                QMetaObject::invokeMethod(this, [this, held] { applyUnchanged(held); }, Qt::QueuedConnection);
            });
            return;
        }
        // An HTTP error status still carries a body, and only the body counts.
        QByteArray body = reply.answered() ? reply.body : QByteArray();
        QByteArray tag = reply.answered() ? reply.etag : QByteArray();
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
    if (m_reading > 0)
        --m_reading;
    if (m_reading == 0 && m_readAgain) {
        m_readAgain = false;
        refresh();
    }
    // The service answers again while the channel is down: it may take the channel now.
    if (usable && m_channel && !m_channel->isUp())
        m_channel->retryNow();
}

void Model::postJson(const QString &path, const QByteArray &body, int timeoutMs,
                     std::function<void(const ServiceAnswer &)> done)
{
    ServiceHttp::Request request;
    request.method = "POST";
    request.path = path;
    request.body = body;
    request.timeoutMs = timeoutMs;
    ServiceHttp::send(this, std::move(request), std::move(done));
}

void Model::post(const QString &path, const QString &id, const std::optional<QString> &mode)
{
    QJsonObject body{{QStringLiteral("id"), id}};
    if (mode)
        body.insert(QStringLiteral("mode"), *mode);
    postJson(path, QJsonDocument(body).toJson(QJsonDocument::Compact), kRequestTimeoutMs,
             [this](const ServiceAnswer &) { refresh(); });
}

void Model::refreshLimits()
{
    if (m_limBusy)
        return;
    setLimBusy(true);
    postJson(QStringLiteral("/api/limits/refresh"), QByteArrayLiteral("{}"), kLimitsTimeoutMs,
             [this](const ServiceAnswer &) {
                 setLimBusy(false);
                 refresh();
             });
}

void Model::changeMachine(bool add, const QString &destination, std::function<void(const QString &)> done)
{
    const QJsonObject body{{QStringLiteral("destination"), destination}};
    postJson(add ? QStringLiteral("/api/machines/add") : QStringLiteral("/api/machines/remove"),
             QJsonDocument(body).toJson(QJsonDocument::Compact), kRequestTimeoutMs,
             [this, done = std::move(done)](const ServiceAnswer &reply) {
                 QString error;
                 if (!reply.answered())
                     error = QStringLiteral("Il servizio locale non risponde: le macchine si gestiscono attraverso di lui.");
                 else if (reply.status == 404)
                     error = QStringLiteral("Il servizio locale non conosce ancora le altre macchine: aggiornalo qui sotto.");
                 else if (reply.status != 200)
                     error = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("error")).toString(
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
