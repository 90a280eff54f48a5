#include "app/FloatingPanel.h"

#include <QMouseEvent>
#include <QWindow>

FloatingPanel::FloatingPanel(bool pinned, QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // Created once, ordered in and out for the life of the process.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Varnel"));
    setPinned(pinned);
}

bool FloatingPanel::pinned() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void FloatingPanel::setPinned(bool pinned)
{
    if (pinned == this->pinned() && windowHandle())
        return;
    const Qt::WindowFlags flags = windowFlags().setFlag(Qt::WindowStaysOnTopHint, pinned);
    // Changing the flags the ordinary way would recreate and hide the window; telling the
    // native window directly changes its level in place.
    overrideWindowFlags(flags);
    if (QWindow *window = windowHandle())
        window->setFlags(flags);
}

void FloatingPanel::orderFrontRegardless()
{
    show();
    raise();
}

namespace {
// How often a placement is told again while the window system keeps the panel elsewhere.
constexpr int kRetellings = 3;
} // namespace

void FloatingPanel::place(const QRect &frame)
{
    m_wanted = frame;
    m_retellings = 0;
    setGeometry(frame);
    tellPlaced();
}

void FloatingPanel::tellPlaced()
{
    if (m_placed && m_wanted && windowHandle())
        m_placed(windowHandle(), *m_wanted);
}

void FloatingPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_wanted && geometry() != *m_wanted && isVisible() && m_retellings++ < kRetellings)
        tellPlaced();
    Q_EMIT resized();
}

void FloatingPanel::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (m_wanted && geometry() != *m_wanted && isVisible() && m_retellings++ < kRetellings)
        tellPlaced();
    Q_EMIT moved();
}

// Presses that no view inside took land here: the panel's background moves a free panel.
void FloatingPanel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_movable)
        return QWidget::mousePressEvent(event);
    m_dragMouse = event->globalPosition().toPoint();
    m_dragOrigin = pos();
    event->accept();
}

void FloatingPanel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragMouse || !m_movable || !(event->buttons() & Qt::LeftButton))
        return QWidget::mouseMoveEvent(event);
    place(QRect(m_dragOrigin + (event->globalPosition().toPoint() - *m_dragMouse), size()));
    event->accept();
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragMouse.reset();
    QWidget::mouseReleaseEvent(event);
}
