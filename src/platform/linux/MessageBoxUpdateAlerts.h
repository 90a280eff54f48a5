#pragma once

#include "updates/UpdateAlerts.h"

#include <QPointer>
#include <QWidget>

// Shows the update checker's alerts as application-modal message boxes over `window` (the main
// window, when there is one), after bringing that window to the front.
class MessageBoxUpdateAlerts : public UpdateAlerts {
public:
    explicit MessageBoxUpdateAlerts(QWidget *window = nullptr) : m_window(window) {}
    int run(const UpdateAlert &alert) override;

private:
    QPointer<QWidget> m_window;
};
