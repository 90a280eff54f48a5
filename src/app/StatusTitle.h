#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

// The status item's counters: chats waiting for the user (n) and chats at work (w).
struct StatusTitleRun {
    QString text;
    bool orange = false;  // the system orange; otherwise the default text colour

    friend bool operator==(const StatusTitleRun &a, const StatusTitleRun &b)
    {
        return a.text == b.text && a.orange == b.orange;
    }
};
using StatusTitle = QList<StatusTitleRun>;

// " 3!" in orange and " 2" after it; " 2!" alone when nothing works; " 0" (always shown) when
// nobody waits.
StatusTitle statusTitle(int needs, int working);
QString plainText(const StatusTitle &title);

// The system orange of the other platform's menu bar, kept for the needs counter.
inline const QColor kSystemOrange = QColor(255, 149, 0);

// The tray image, `size` pixels square: the counters, one run per line, over a faint 2×2 grid
// glyph; `textColor` for the default runs (light on a dark panel, dark on a light one). `haloed`
// edges the digits with the other shade (the orange ones with the dark), for a panel whose colour
// is not known.
QImage statusImage(const StatusTitle &title, int size, const QColor &textColor, bool haloed = false);
