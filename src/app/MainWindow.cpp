#include "app/MainWindow.h"

#include "pageprocess/PageLink.h"

#include <QBackingStore>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>

MainWindow::MainWindow(QSettings &settings, QWidget *parent) : QMainWindow(parent), m_settings(settings)
{
    setWindowTitle(QStringLiteral("Varnel"));
    setAutoFillBackground(true);
    // Moves and resizes come in bursts; the frame is written once the burst settles.
    m_saveSoon.setSingleShot(true);
    m_saveSoon.setInterval(400);
    connect(&m_saveSoon, &QTimer::timeout, this, &MainWindow::saveFrame);
}

QString MainWindow::frameKey()
{
    return QStringLiteral("NSWindow Frame TavrinMain");
}

bool MainWindow::applyFrame(QWidget &window, const QVariant &saved)
{
    if (!saved.isValid())
        return false;
    if (saved.userType() == QMetaType::QByteArray && window.restoreGeometry(saved.toByteArray()))
        return true;
    const QStringList parts = saved.toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return false;
    QList<double> n;
    for (const QString &part : parts) {
        bool ok = false;
        n.append(part.toDouble(&ok));
        if (!ok)
            return false;
    }
    const double x = n[0], y = n[1], w = n[2], h = n[3];
    if (w < 100 || h < 100)
        return false;
    // The former edition counted y upwards from the bottom of its screen.
    QScreen *screen = QGuiApplication::primaryScreen();
    const double screenTop = parts.size() >= 8 ? n[5] + n[7] : (screen ? screen->geometry().height() : h + y);
    QRect frame(int(x), int(screenTop - (y + h)), int(w), int(h));
    if (screen && !screen->availableGeometry().intersects(frame))
        return false;
    window.setGeometry(frame);
    return true;
}

void MainWindow::restoreFrame()
{
    m_restoring = true;
    const bool restored = applyFrame(*this, m_settings.value(frameKey()));
    if (!restored) {
        const int menuHeight = menuBar() ? menuBar()->sizeHint().height() : 0;
        resize(kContentWidth, kContentHeight + menuHeight);
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    m_restoring = false;
}

void MainWindow::saveFrame()
{
    m_saveSoon.stop();
    m_settings.setValue(frameKey(), saveGeometry());
}

void MainWindow::setBackground(bool dark)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, pageBackdrop(dark));
    setPalette(p);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveFrame();
    // The window is kept for the life of the process; closing only takes it off the screen.
    event->accept();
    Q_EMIT closed();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        const auto *change = static_cast<QWindowStateChangeEvent *>(event);
        const bool was = change->oldState() & Qt::WindowMinimized;
        const bool is = windowState() & Qt::WindowMinimized;
        if (was != is)
            Q_EMIT minimizedChanged(is);
    }
}

void MainWindow::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    // Hidden (not merely miniaturised), the window needs no picture of itself: its backing store,
    // an image of the whole window in memory shared with the X server (some 3 MB), shrinks to a
    // pixel. The first paint once it shows again sizes it back and paints it all.
    if (!isVisible())
        if (QBackingStore *store = backingStore())
            store->resize(QSize(1, 1));
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (!m_restoring && isVisible())
        m_saveSoon.start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (!m_restoring && isVisible())
        m_saveSoon.start();
}
