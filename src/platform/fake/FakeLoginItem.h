#pragma once

#include "platform/LoginItem.h"

// A login item that only remembers what it was told; `failWith` makes registration fail.
class FakeLoginItem : public LoginItem {
public:
    QString setEnabled(bool on) override
    {
        ++calls;
        if (!failWith.isEmpty())
            return failWith;
        isEnabled = on;
        return {};
    }
    bool enabled() const override { return isEnabled; }
    bool needsApproval() const override { return approval; }
    void openSystemSettings() override { ++settingsOpened; }

    bool isEnabled = false;
    bool approval = false;
    QString failWith;
    int calls = 0;
    int settingsOpened = 0;
};
