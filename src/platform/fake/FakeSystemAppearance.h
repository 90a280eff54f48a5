/*
 * Answers the dark-look question from a public flag that can be changed later.
 */
#pragma once

#include "platform/SystemAppearance.h"

class FakeSystemAppearance : public SystemAppearance {
public:
    explicit FakeSystemAppearance(bool prefersDarkLook = false) : dark(prefersDarkLook) {}
    bool prefersDark() const override { return dark; }
    bool dark;
};
