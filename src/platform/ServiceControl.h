#pragma once

// The local service's per-user agent as the desktop runs it: a systemd user unit on Linux, a
// launchd agent on macOS.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // Restarts the agent and returns at once. Whether it worked shows on the next poll of the
    // service, so a failure to even ask is not reported either.
    virtual void restart() = 0;
};
