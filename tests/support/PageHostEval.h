#pragma once

#include "app/PageHost.h"

#include <QTest>
#include <QVariant>

#include <memory>

// Runs `script` in the page the host shows (in the page process) and waits for its value.
inline QVariant evalJs(PageHost &host, const QString &script, int timeoutMs = 10000)
{
    auto result = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    host.runJavaScript(script, [result, done](const QVariant &value) {
        *result = value;
        *done = true;
    });
    (void)QTest::qWaitFor([&] { return *done; }, timeoutMs);
    return *result;
}
