#include "app/AppWindows.h"

#include "app/MainWindow.h"
#include "app/PageHost.h"

#include <QApplication>
#include <QGuiApplication>

#include <utility>

AppWindows::AppWindows(PageHost &host, std::function<void()> onScreenChanged, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_onScreenChanged(std::move(onScreenChanged))
{
}

AppWindows::~AppWindows()
{
    delete m_settingsWindow;
    delete m_soundsWindow;
}

void AppWindows::showMain()
{
    if (!m_main)
        return;
    // After a long time hidden the page comes back before the window does.
    QPointer<AppWindows> self(this);
    m_host.whenShowable([self] {
        if (self)
            self->presentMain();
    });
}

void AppWindows::presentMain()
{
    unhideApplication();
    if (m_main->windowState() & Qt::WindowMinimized)
        m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    m_main->show();
    m_main->raise();
    m_main->activateWindow();
    m_onScreenChanged();
}

QWidget *AppWindows::bringForward()
{
    QWidget *active = QApplication::activeWindow();
    for (QWidget *window : {m_settingsWindow.data(), m_soundsWindow.data(), static_cast<QWidget *>(m_main)}) {
        if (window && window == active && window->isVisible()) {
            window->raise();
            window->activateWindow();
            return window;
        }
    }
    showMain();
    return m_main;
}

QWidget *AppWindows::bringWindow(QPointer<QWidget> &slot, const std::function<QWidget *()> &create)
{
    if (!slot) {
        if (!create)
            return nullptr;
        slot = create();
        if (!slot)
            return nullptr;
        // Kept for the life of the process; closing only hides it.
        slot->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    unhideApplication();
    slot->show();
    slot->setWindowState(slot->windowState() & ~Qt::WindowMinimized);
    slot->raise();
    slot->activateWindow();
    return slot;
}

void AppWindows::showSettings(const std::function<QWidget *()> &create)
{
    bringWindow(m_settingsWindow, create);
}

void AppWindows::showSounds(const std::function<QWidget *()> &create)
{
    bringWindow(m_soundsWindow, create);
}

void AppWindows::hideApplication()
{
    m_appHidden = true;
    // What is on screen now comes back with the application; a window already closed stays so.
    m_hiddenWindows.clear();
    for (QWidget *window : {static_cast<QWidget *>(m_main), m_settingsWindow.data(), m_soundsWindow.data()}) {
        if (window && window->isVisible()) {
            m_hiddenWindows.append(window);
            window->hide();
        }
    }
    m_onScreenChanged();
}

void AppWindows::unhideApplication()
{
    if (!m_appHidden)
        return;
    m_appHidden = false;
    // In the order they were hidden; the window asked for is raised over them afterwards.
    const QList<QPointer<QWidget>> windows = std::exchange(m_hiddenWindows, {});
    for (const QPointer<QWidget> &window : windows)
        if (window)
            window->show();
}

bool AppWindows::mainInFront() const
{
    // Active means a window of ours has the focus. Qt can leave the application "active" with the
    // focus nowhere, after the status menu closed over another application's window; that is
    // not the application in front.
    return m_main && m_main->isVisible() && !(m_main->windowState() & Qt::WindowMinimized) && !m_appHidden
        && QGuiApplication::applicationState() == Qt::ApplicationActive && QGuiApplication::focusWindow();
}
