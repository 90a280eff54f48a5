/*
 * Hands the restart to a detached process, so neither a failed start nor its exit status is
 * reported here.
 */
#include "platform/linux/SystemdServiceControl.h"

#include <QProcess>

SystemdServiceControl::SystemdServiceControl(QString program)
    : m_program(std::move(program))
{
}

void SystemdServiceControl::restart()
{
    QProcess::startDetached(m_program, {QStringLiteral("--user"), QStringLiteral("restart"),
                                        QString::fromLatin1(kUnit)});
}
