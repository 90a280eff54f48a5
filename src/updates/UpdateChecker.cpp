/*
 * Runs one update check at a time. check() starts the fetching program, its end is queued to
 * finish(), and finish() records the outcome, emits changed() and shows an alert if one is due.
 * m_checking is the gate between the two. Only a valid manifest moves the last-check time, so a
 * failed check leaves the next timer look free to try again. The last-check time and the version
 * already announced live in QSettings and survive a restart.
 */
#include "updates/UpdateChecker.h"

#include "platform/StoredValues.h"
#include "platform/UrlOpener.h"
#include "updates/ManifestFetch.h"
#include "updates/UpdateAlerts.h"
#include "updates/UpdateLogic.h"

#include <QProcess>
#include <QSettings>
#include <QTimer>

#include <memory>
#include <utility>

UpdateChecker::UpdateChecker(QSettings &settings, UpdateAlerts &alerts, UrlOpener &opener, Options options,
                             QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_alerts(alerts),
      m_opener(opener),
      m_options(std::move(options))
{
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
    // Loaded before the first look, since autoCheckIfDue() treats a missing date as due and would
    // otherwise check at every launch.
    m_lastCheck = storedDate(m_settings.value(kLastCheckKey));
    emit changed();
    autoCheckIfDue();
    // A repeated start() keeps the existing timer instead of adding a second one.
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
    // After a good check at 10:00, a look at 9:59 the next day measures 86340 seconds and waits;
    // one at 10:00 measures 86400 and checks. A clock set back gives a negative span, which also
    // waits.
    if (!m_lastCheck || m_lastCheck->secsTo(m_options.clock()) >= UpdateConfig::kInterval)
        check(false);
}

void UpdateChecker::check(bool manual)
{
    // A call during a running check is dropped, not queued, and the running check keeps its own
    // `manual` value.
    if (m_checking)
        return;
    m_checking = true;
    if (manual)
        m_message.reset();
    emit changed();

    ManifestRequest request;
    request.feed = m_options.config.feed;
    request.userAgent = QStringLiteral("Varnel/") + m_options.current;
    request.timeoutMs = m_options.requestTimeoutMs;
    // The fetch runs in a program of its own, which ends with it: TLS never loads in here.
    auto *fetch = new QProcess(this);
    fetch->setProgram(m_options.fetchProgram.isEmpty() ? ManifestFetch::program() : m_options.fetchProgram);
    fetch->setArguments(ManifestFetch::arguments(request));
    fetch->setStandardErrorFile(QProcess::nullDevice());
    // The lambda below is copied into two connections, so the flag is shared between the copies.
    // Whichever signal comes first ends the check, and a later one does nothing.
    auto ended = std::make_shared<bool>(false);
    const auto end = [this, fetch, ended, manual](bool reached) {
        if (std::exchange(*ended, true))
            return;
        const QByteArray body = reached ? fetch->readAllStandardOutput() : QByteArray();
        fetch->deleteLater();
        std::optional<UpdateInfo> info;
        // A manifest is a few hundred bytes: parsing it here costs less than a thread hop.
        if (reached && !body.isEmpty() && body.size() <= UpdateLogic::kMaxManifestBytes)
            info = UpdateLogic::parse(body, m_options.config.hosts);
        // The outcome is handed over through the event loop, so the alerts never run their
        // modal loop from inside the process's own signal.
        QMetaObject::invokeMethod(
            this, [this, reached, info, manual] { finish(reached, info, manual); }, Qt::QueuedConnection);
    };
    // An exit code of 1 or 2 from the program, a crash and the kill by the timer below all count
    // as not reached.
    connect(fetch, &QProcess::finished, this, [end](int code, QProcess::ExitStatus status) {
        end(status == QProcess::NormalExit && code == 0);
    });
    connect(fetch, &QProcess::errorOccurred, this, [end](QProcess::ProcessError error) {
        // Qt emits no finished() for a program that never started, so this is the only signal for
        // that case. A crash is followed by finished() and is left to the handler above.
        if (error == QProcess::FailedToStart)
            end(false);
    });
    // The program has its own time-out for the request; this one is for a program that hangs.
    QTimer::singleShot(m_options.requestTimeoutMs + kFetchGraceMs, fetch, &QProcess::kill);
    // The handlers are connected first because a failure to start can be reported from within
    // start().
    fetch->start();
    QByteArray extraCa;
    for (const QSslCertificate &certificate : m_options.extraCaCertificates)
        extraCa += certificate.toPem();
    fetch->write(extraCa);
    // The program reads its standard input to the end before it fetches, so without this it would
    // wait until killed, even with no certificates to send.
    fetch->closeWriteChannel();
}

void UpdateChecker::finish(bool reached, const std::optional<UpdateInfo> &info, bool manual)
{
    // Cleared before any signal or alert, so listeners see the check as over and a new one can
    // start.
    m_checking = false;

    // A failure leaves m_available and m_lastCheck alone: a version found earlier can still be
    // downloaded.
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
        // Versions are compared as text here, so "1.2" and "1.2.0" count as two announcements
        // although isNewer() finds them equal.
        const bool toldBefore = notified.typeId() == QMetaType::QString && notified.toString() == info->version;
        if (!manual && toldBefore) {
            emit finished();
            return;
        }
        // Stored before the alert runs, so the version counts as announced whatever the user
        // answers. A manual check marks it as well.
        m_settings.setValue(kNotifiedKey, info->version);
        // Index 0 is the download button; the second button and a dismissal (-1) both leave the
        // browser closed.
        if (m_alerts.run(newVersionAlert(*info, m_options.current)) == 0)
            openDownload();
        emit finished();
        return;
    }

    // Drops an earlier find once the manifest no longer offers anything newer, so openDownload()
    // cannot use its old link.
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
