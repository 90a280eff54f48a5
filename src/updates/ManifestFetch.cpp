/*
 * Carries one manifest request across a process boundary and performs it. arguments() and
 * fromArguments() are a pair, so the order of feed, user agent and time-out has to change in both
 * or in neither. fetch() returns before the answer is in: the reply's signals fill a body buffer
 * and a too-large flag that the handlers share, and the finished handler turns them into the call
 * of `done`.
 */
#include "updates/ManifestFetch.h"

#include "updates/UpdateLogic.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <memory>

QString ManifestFetch::program()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/varnel/varnel-update-fetch"));
}

QStringList ManifestFetch::arguments(const ManifestRequest &request)
{
    return {request.feed.toString(QUrl::FullyEncoded), request.userAgent, QString::number(request.timeoutMs)};
}

// Fields are written before they are judged, so after a false result `request` may hold an invalid
// feed or a time-out of 0; only a wrong argument count leaves it untouched.
bool ManifestFetch::fromArguments(const QStringList &arguments, ManifestRequest *request)
{
    if (arguments.size() != 3)
        return false;
    bool number = false;
    request->feed = QUrl(arguments.at(0), QUrl::StrictMode);
    request->userAgent = arguments.at(1);
    request->timeoutMs = arguments.at(2).toInt(&number);
    return number && request->feed.isValid();
}

void ManifestFetch::fetch(QNetworkAccessManager &net, const ManifestRequest &r,
                          std::function<void(bool reached, const QByteArray &body)> done)
{
    // Nothing is cached anyway, and a redirect must never lead from https to http.
    net.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(r.feed);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(r.timeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, r.userAgent);
    if (!r.extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(r.extraCaCertificates);
        request.setSslConfiguration(ssl);
    }

    QNetworkReply *reply = net.get(request);
    // The manifest is read in pieces and given up on once it outgrows any real manifest.
    constexpr qint64 cap = UpdateLogic::kMaxManifestBytes;
    // One byte past the cap is enough to tell a body of exactly the cap, which is accepted, from a
    // longer one.
    reply->setReadBufferSize(cap + 1);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    // A declared length over the cap ends the transfer early. A missing or understated length is
    // caught by the count in readyRead.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge] {
        if (*tooLarge)
            return;
        // With 65000 bytes held, at most 537 more are taken, so the body never grows past cap + 1.
        body->append(reply->read(cap + 1 - body->size()));
        if (body->size() > cap) {
            *tooLarge = true;
            // The flag is set before abort(), because aborting emits finished() and that handler
            // must already see it.
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, tooLarge, done = std::move(done)] {
        reply->deleteLater();
        // Picks up bytes still waiting in the reply when it finishes.
        if (!*tooLarge && reply->error() == QNetworkReply::NoError && body->size() <= cap)
            body->append(reply->read(cap + 1 - body->size()));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool reached = !*tooLarge && reply->error() == QNetworkReply::NoError && status == 200 && body->size() <= cap;
        done(reached, *body);
    });
}
