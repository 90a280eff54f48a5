#pragma once

#include "platform/ServiceControl.h"

#include <QString>

// Restarts the service's systemd user unit: "systemctl --user restart varnel-service.service".
class SystemdServiceControl : public ServiceControl {
public:
    static constexpr const char *kUnit = "varnel-service.service";

    // `program` is looked up on PATH when it has no slash.
    explicit SystemdServiceControl(QString program = QStringLiteral("systemctl"));
    void restart() override;

private:
    QString m_program;
};
