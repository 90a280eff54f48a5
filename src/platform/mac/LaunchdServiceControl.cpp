/*
 * For uid 501 the target is gui/501/com.varnel.service; the launch is detached, so restart()
 * returns without learning the outcome.
 */
#include "platform/mac/LaunchdServiceControl.h"

#include <QProcess>

#include <unistd.h>

void LaunchdServiceControl::restart()
{
    const QString target = QStringLiteral("gui/%1/%2").arg(getuid()).arg(QString::fromLatin1(kLabel));
    QProcess::startDetached(QStringLiteral("/bin/launchctl"),
                            {QStringLiteral("kickstart"), QStringLiteral("-k"), target});
}
