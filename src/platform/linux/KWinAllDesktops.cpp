/*
 * Joins a window to all desktops through the X11 hints, then has KWin run a script that clears the
 * window's demand for attention, repeating it until KWin lists the window or the attempts run out.
 */
#include "platform/linux/KWinAllDesktops.h"

#include <QGuiApplication>
#include <QWindow>

void KWinAllDesktops::join(QWindow *window)
{
    X11AllDesktops::join(window);
    if (window && window->isVisible() && QGuiApplication::platformName() == QLatin1String("xcb"))
        settle(quint32(window->winId()), kAttempts);
}

void KWinAllDesktops::settle(quint32 id, int attemptsLeft)
{
    // With kAttempts at 20 the script runs at most 20 times, the last with attemptsLeft at 1. No
    // answer at all ends the retries too.
    m_kwin.runScript(QStringLiteral("var all = workspace.clientList(), found = false;\n"
                                    "for (var i = 0; i < all.length; ++i) {\n"
                                    "  if (all[i].windowId !== %1) continue;\n"
                                    "  found = true;\n"
                                    "  if (all[i].demandsAttention) all[i].demandsAttention = false;\n"
                                    "}\n"
                                    "reply(found ? 'done' : 'not yet');")
                         .arg(id),
                     [this, id, attemptsLeft](std::optional<QString> answer) {
                         // Not taken in yet: asked again, a round trip later.
                         if (answer && *answer == QLatin1String("not yet") && attemptsLeft > 1)
                             settle(id, attemptsLeft - 1);
                     });
}
