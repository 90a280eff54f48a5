#include "updates/UpdateChecker.h"

#include "platform/StoredValues.h"
#include "platform/UrlOpener.h"
#include "updates/UpdateAlerts.h"
#include "updates/UpdateLogic.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>

#include <memory>

UpdateChecker::UpdateChecker(QSettings &settings, UpdateAlerts &alerts, UrlOpener &opener, Options options,
                             QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_alerts(alerts),
      m_opener(opener),
      m_options(std::move(options)),
      m_net(new QNetworkAccessManager(this))
{
    // Nothing is cached anyway, and a redirect must never lead from https to http.
    m_net->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateChecker::~UpdateChecker() = default;

bool UpdateChecker::autoCheck() const
{
    return storedBool(m_settings.value(kAutoCheckKey)).value_or(true);
}

void UpdateChecker::setAutoCheck(bool on)
{
    m_settings.setValue(kAutoCheckKey, on);
    emit changed();
}

void UpdateChecker::start()
{
    m_lastCheck = storedDate(m_settings.value(kLastCheckKey));
    emit changed();
    autoCheckIfDue();
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setInterval(m_options.lookIntervalMs);
        connect(m_timer, &QTimer::timeout, this, &UpdateChecker::autoCheckIfDue);
        m_timer->start();
    }
}

void UpdateChecker::autoCheckIfDue()
{
    if (!autoCheck() || m_checking)
        return;
    if (!m_lastCheck || m_lastCheck->secsTo(m_options.clock()) >= UpdateConfig::kInterval)
        check(false);
}

void UpdateChecker::check(bool manual)
{
    if (m_checking)
        return;
    m_checking = true;
    if (manual)
        m_message.reset();
    emit changed();

    QNetworkRequest request(m_options.config.feed);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(m_options.requestTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Varnel/") + m_options.current);
    if (!m_options.extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_options.extraCaCertificates);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply *reply = m_net->get(request);
    // The manifest is read in pieces and given up on once it outgrows any real manifest, so a
    // server sending megabytes costs a few kilobytes of memory.
    constexpr qint64 cap = UpdateLogic::kMaxManifestBytes;
    reply->setReadBufferSize(cap + 1);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLarge] {
        if (*tooLarge)
            return;
        body->append(reply->read(cap + 1 - body->size()));
        if (body->size() > cap) {
            *tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooLarge, manual] {
        reply->deleteLater();
        if (!*tooLarge && reply->error() == QNetworkReply::NoError && body->size() <= cap)
            body->append(reply->read(cap + 1 - body->size()));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool reached = !*tooLarge && reply->error() == QNetworkReply::NoError && status == 200;
        std::optional<UpdateInfo> info;
        // A manifest is a few hundred bytes: parsing it here costs less than a thread hop.
        if (reached && !body->isEmpty())
            info = UpdateLogic::parse(*body, m_options.config.hosts);
        // The outcome is handed over through the event loop, so the alerts never run their
        // modal loop from inside the network stack's own signal.
        QMetaObject::invokeMethod(
            this, [this, reached, info, manual] { finish(reached, info, manual); }, Qt::QueuedConnection);
    });
}

void UpdateChecker::finish(bool reached, const std::optional<UpdateInfo> &info, bool manual)
{
    m_checking = false;

    if (!reached || !info) {
        if (manual)
            m_message = QStringLiteral("Non riesco a controllare gli aggiornamenti. Verifica la connessione e riprova.");
        emit changed();
        // An automatic check fails quietly; the next hourly look tries again.
        if (manual)
            m_alerts.run(checkResultAlert(true, m_options.current));
        emit finished();
        return;
    }

    const QDateTime now = m_options.clock();
    m_lastCheck = now;
    m_settings.setValue(kLastCheckKey, now);

    if (UpdateLogic::isNewer(info->version, m_options.current)) {
        m_available = info;
        m_message = QStringLiteral("Disponibile la versione ") + info->version + QStringLiteral(".");
        emit changed();
        const QVariant notified = m_settings.value(kNotifiedKey);
        const bool toldBefore = notified.typeId() == QMetaType::QString && notified.toString() == info->version;
        if (!manual && toldBefore) {
            emit finished();
            return;
        }
        m_settings.setValue(kNotifiedKey, info->version);
        if (m_alerts.run(newVersionAlert(*info, m_options.current)) == 0)
            openDownload();
        emit finished();
        return;
    }

    m_available.reset();
    m_message = QStringLiteral("Hai l'ultima versione (") + m_options.current + QStringLiteral(").");
    emit changed();
    if (manual)
        m_alerts.run(checkResultAlert(false, m_options.current));
    emit finished();
}

void UpdateChecker::openDownload()
{
    if (m_available)
        m_opener.open(m_available->url);
}
