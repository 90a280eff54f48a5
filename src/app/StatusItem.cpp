/*
 * Keeps a tray icon's picture and tooltip in step with the counters, redrawing only when the
 * title, ink or halo differs from the last drawing.
 */
#include "app/StatusItem.h"

#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

void StatusItem::create(QMenu *menu)
{
    m_icon = new QSystemTrayIcon(this);
    m_icon->setContextMenu(menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Other reasons, such as a request for the context menu, do not count as clicks.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit clicked();
    });
}

void StatusItem::setTitle(const StatusTitle &title, bool darkPanel, bool haloed)
{
    const QColor text = darkPanel ? QColor(Qt::white) : QColor(0x20, 0x20, 0x20);
    const bool same = m_drawn && title == m_title && text == m_ink && haloed == m_haloed;
    m_title = title;
    // Without an icon the title is stored but m_drawn stays false, so the first call after
    // create() draws even an equal title.
    if (!m_icon || same)
        return;
    m_ink = text;
    m_haloed = haloed;
    m_drawn = true;
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(statusImage(m_title, size, text, haloed)));
    m_icon->setIcon(icon);
    m_icon->setToolTip(QStringLiteral("Varnel") + plainText(m_title));
}
