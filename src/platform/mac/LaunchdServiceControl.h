#pragma once

#include "platform/ServiceControl.h"

// Restarts the service's launchd agent: "/bin/launchctl kickstart -k gui/<uid>/<label>".
class LaunchdServiceControl : public ServiceControl {
public:
    // The installer registers the agent under this label (~/Library/LaunchAgents/<label>.plist).
    static constexpr const char *kLabel = "com.varnel.service";
    void restart() override;
};
