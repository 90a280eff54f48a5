#pragma once

#include <QAction>
#include <QMenu>
#include <QStringList>

// The menu item with exactly this text, or null.
inline QAction *findAction(QMenu *menu, const QString &text)
{
    for (QAction *a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// The menu's item texts in order, separators as "-".
inline QStringList menuTexts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}
