/*
 * Reports whatever application identifier a test puts in `appId`.
 */
#pragma once

#include "platform/FrontmostApp.h"

class FakeFrontmostApp : public FrontmostApp {
public:
    QString frontmostAppId() const override { return appId; }
    QString appId;
};
