#pragma once

#include "platform/SystemAppearance.h"

class FakeSystemAppearance : public SystemAppearance {
public:
    explicit FakeSystemAppearance(bool dark = false) : dark(dark) {}
    bool prefersDark() const override { return dark; }
    bool dark;
};
