#pragma once

#include <QAction>
#include <QMenu>

// The menu item with exactly this text, or null.
inline QAction *findAction(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}
