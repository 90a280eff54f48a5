#pragma once

#include "platform/linux/KWinWindows.h"
#include "platform/linux/X11AllDesktops.h"

// On KWin the freedesktop hints do their part (every desktop, above, out of the task manager),
// but KWin flags a window that comes without taking the focus, as the panel does, as demanding
// the user's attention, and the task manager lists it so. The flag is taken off through KWin's
// scripting once KWin has taken the window in.
class KWinAllDesktops : public X11AllDesktops {
public:
    // How often KWin is asked again while it has not taken the window in yet.
    static constexpr int kAttempts = 20;

    // `kwin` must outlive this.
    explicit KWinAllDesktops(KWinWindows &kwin) : m_kwin(kwin) {}

    void join(QWindow *window) override;

private:
    void settle(quint32 id, int attemptsLeft);

    KWinWindows &m_kwin;
};
