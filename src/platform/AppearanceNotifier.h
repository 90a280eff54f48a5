#pragma once

#include <QObject>

// Tells when the desktop's preferred look (dark or light) may have changed. Listeners read the
// new value from SystemAppearance; a spurious signal costs only a redundant refresh.
class AppearanceNotifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void changed();
};
