// varnel-update-fetch FEED USER_AGENT TIMEOUT_MS: fetches the update manifest for the update
// checker (see ManifestFetch), with the extra certificate authorities read as PEM from standard
// input. Writes the manifest to standard output and ends with 0 when the server answered 200 with
// a manifest of a sensible size, 1 otherwise (nothing written).
#include "updates/ManifestFetch.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSslCertificate>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ManifestRequest request;
    if (!ManifestFetch::fromArguments(QCoreApplication::arguments().mid(1), &request)) {
        std::fprintf(stderr, "usage: varnel-update-fetch FEED USER_AGENT TIMEOUT_MS < extra-ca.pem\n");
        return 2;
    }
    QFile input;
    if (input.open(stdin, QIODevice::ReadOnly))
        request.extraCaCertificates = QSslCertificate::fromData(input.readAll(), QSsl::Pem);

    QNetworkAccessManager net;
    int code = 1;
    ManifestFetch::fetch(net, request, [&code](bool reached, const QByteArray &body) {
        if (reached) {
            QFile output;
            code = output.open(stdout, QIODevice::WriteOnly) && output.write(body) == body.size() && output.flush() ? 0 : 1;
        }
        QCoreApplication::quit();
    });
    app.exec();
    return code;
}
