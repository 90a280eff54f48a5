#pragma once

#include "platform/SingleInstance.h"

#include <QDBusConnection>

// The first instance owns a name on the session bus; a later one calls its Reopen (or, with
// links, its OpenLinks) and leaves.
// Without a session bus every start runs on its own, as if alone.
class DBusSingleInstance : public SingleInstance {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.varnel.Varnel")
public:
    static constexpr const char *kService = "org.varnel.Varnel";
    static constexpr const char *kPath = "/org/varnel/Varnel";

    explicit DBusSingleInstance(QObject *parent = nullptr);
    // Tests use connections of their own, to play two processes on one bus.
    DBusSingleInstance(QDBusConnection connection, QObject *parent = nullptr);

    bool claim(const QStringList &links = {}) override;

public Q_SLOTS:
    Q_SCRIPTABLE void Reopen();
    Q_SCRIPTABLE void OpenLinks(const QStringList &links);

private:
    QDBusConnection m_bus;
};
