#pragma once

#include "updates/UpdateAlerts.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// Shows the update checker's alerts as application-modal message boxes centred on `window` (the
// main window). Before each alert the application comes to the front: through `toFront` when
// given (the shell knows how to activate itself), otherwise by raising `window` when it is shown.
// A hidden window stays hidden; the box then appears on its own.
class MessageBoxUpdateAlerts : public UpdateAlerts {
public:
    explicit MessageBoxUpdateAlerts(QWidget *window = nullptr, std::function<void()> toFront = {})
        : m_window(window), m_toFront(std::move(toFront))
    {
    }
    int run(const UpdateAlert &alert) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_toFront;
};
