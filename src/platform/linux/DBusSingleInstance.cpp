#include "platform/linux/DBusSingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

DBusSingleInstance::DBusSingleInstance(QObject *parent) : DBusSingleInstance(QDBusConnection::sessionBus(), parent) {}

DBusSingleInstance::DBusSingleInstance(QDBusConnection connection, QObject *parent)
    : SingleInstance(parent), m_bus(std::move(connection))
{
}

bool DBusSingleInstance::claim(const QStringList &links)
{
    if (!m_bus.isConnected())
        return true;
    QDBusConnectionInterface *bus = m_bus.interface();
    const QString service = QString::fromLatin1(kService);
    const auto reply = bus->registerService(service, QDBusConnectionInterface::DontQueueService,
                                            QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportScriptableSlots);
        return true;
    }
    // Someone else has the name: hand it the links, or ask it to come forward. If it does not
    // answer (it is just quitting, say), run anyway rather than leave the user with nothing.
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QString::fromLatin1(kPath), QString::fromLatin1(kService),
        links.isEmpty() ? QStringLiteral("Reopen") : QStringLiteral("OpenLinks"));
    if (!links.isEmpty())
        call << links;
    const QDBusMessage answer = m_bus.call(call, QDBus::BlockWithGui, 3000);
    return answer.type() != QDBusMessage::ReplyMessage;
}

void DBusSingleInstance::Reopen()
{
    Q_EMIT reopenRequested();
}

void DBusSingleInstance::OpenLinks(const QStringList &links)
{
    Q_EMIT linksRequested(links);
}
