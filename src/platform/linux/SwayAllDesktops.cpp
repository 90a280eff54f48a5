#include "platform/linux/SwayAllDesktops.h"

#include <QGuiApplication>
#include <QWindow>

namespace {

const QString kKeep = QStringLiteral("floating enable, sticky enable, border none");

// The X11 window sway knows `window` by; 0 off X11.
quint32 x11Id(QWindow *window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return 0;
    return quint32(window->winId());
}

} // namespace

void SwayAllDesktops::join(QWindow *window)
{
    X11AllDesktops::join(window);
    const quint32 id = x11Id(window);
    if (id == 0)
        return;
    // A window not mapped yet matches no criteria: the rule applies when sway maps it, and each
    // time again after a withdrawal.
    if (!m_ruled.contains(id)) {
        m_ruled.insert(id);
        m_sway.command(QStringLiteral("for_window [id=%1] %2").arg(id).arg(kKeep), [](bool) {});
    }
    m_sway.command(QStringLiteral("[id=%1] %2").arg(id).arg(kKeep), [](bool) {});
}

void SwayAllDesktops::placed(QWindow *window, const QRect &frame)
{
    const quint32 id = x11Id(window);
    if (id == 0)
        return;
    // Not mapped yet: sway says it matched nothing, and the panel tells again once sway has
    // put it somewhere else.
    m_sway.command(QStringLiteral("[id=%1] move absolute position %2 %3").arg(id).arg(frame.x()).arg(frame.y()),
                   [](bool) {});
}
