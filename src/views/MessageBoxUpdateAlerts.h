#pragma once

#include "updates/UpdateAlerts.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// Shows the update checker's alerts as application-modal message boxes. Before each alert the
// application comes to the front: through `toFront` when given (the shell knows how to activate
// itself without burying the window the user works in, and answers the window the alert belongs
// to), otherwise by raising `window` (the main window) when it is shown. A hidden window stays
// hidden; the box then appears on its own.
class MessageBoxUpdateAlerts : public UpdateAlerts {
public:
    using ToFront = std::function<QWidget *()>;
    explicit MessageBoxUpdateAlerts(QWidget *window = nullptr, ToFront toFront = {})
        : m_window(window), m_toFront(std::move(toFront))
    {
    }
    int run(const UpdateAlert &alert) override;

private:
    QPointer<QWidget> m_window;
    ToFront m_toFront;
};
