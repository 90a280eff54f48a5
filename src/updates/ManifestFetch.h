#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

// One GET of the update manifest. The checker does not make it itself: TLS (OpenSSL, its
// configuration and the system's certificates) would stay loaded in the resident application
// for the rest of the run, some megabytes for one request a day. The program
// varnel-update-fetch makes it (with fetch below) and ends; the checker runs it.
struct ManifestRequest {
    QUrl feed;
    QString userAgent;
    int timeoutMs = 15000;
    // Certificate authorities trusted besides the system's; verification is never switched off.
    QList<QSslCertificate> extraCaCertificates;
};

namespace ManifestFetch {

// The program beside the application that fetches: lib/varnel/varnel-update-fetch, in a build
// tree as installed.
QString program();

// Fetches `request` with `net`, then calls `done` once: `reached` when the server answered 200
// with a body no larger than UpdateLogic::kMaxManifestBytes (a larger one is given up on as it
// arrives, so a server sending megabytes costs a few kilobytes), and the body.
void fetch(QNetworkAccessManager &net, const ManifestRequest &request,
           std::function<void(bool reached, const QByteArray &body)> done);

// The command line of the fetching program: its arguments for `request`, and back. The extra
// certificates go on its standard input, as PEM.
QStringList arguments(const ManifestRequest &request);
bool fromArguments(const QStringList &arguments, ManifestRequest *request);

} // namespace ManifestFetch
