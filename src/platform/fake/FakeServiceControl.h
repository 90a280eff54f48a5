/*
 * Counts restart requests in a public field instead of restarting anything.
 */
#pragma once

#include "platform/ServiceControl.h"

class FakeServiceControl : public ServiceControl {
public:
    void restart() override { ++restarts; }
    int restarts = 0;
};
