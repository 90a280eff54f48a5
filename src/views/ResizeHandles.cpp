/*
 * Lets the user resize the host's window by dragging four transparent child widgets laid along the
 * host's borders. A handle passes the global pointer position to apply(); the first call of a drag
 * records the pointer and the window frame, later calls compute the new frame from that record,
 * and end() clears it on release. An event filter on the host keeps the handles in place and above
 * its other children. The controller and the handles are all children of the host, which deletes
 * them.
 */
#include "views/ResizeHandles.h"

#include "views/Levels.h"
#include "views/Symbols.h"
#include "views/ViewStyle.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// One hit area. It draws nothing but the corner's grip, yet takes every press inside it.
class Handle : public QWidget {
public:
    Handle(ResizeHandles *owner, ResizeHandles::Edge edge, QWidget *parent)
        : QWidget(parent), m_owner(owner), m_edge(edge)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        // Moves then arrive only while a button is held, so hovering over a strip never reaches
        // apply().
        setMouseTracking(false);
        switch (edge) {
        case ResizeHandles::Edge::Left:
        case ResizeHandles::Edge::Right:
            setCursor(Qt::SizeHorCursor);
            break;
        case ResizeHandles::Edge::Bottom:
            setCursor(Qt::SizeVerCursor);
            break;
        case ResizeHandles::Edge::Corner:
            setCursor(Qt::CrossCursor);
            break;
        }
    }

    // Theme of the grip. The other edges paint nothing, so only the corner's copy is kept up to
    // date.
    bool dark = true;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_edge != ResizeHandles::Edge::Corner)
            return;
        QPainter p(this);
        // The grip: an 8-point symbol, 4 points in from the corner.
        const double side = 8;
        // In the 24-point corner the grip starts at 24 - 4 - 8 = 12 and ends at 20 on both axes.
        paintSymbol(p, QStringLiteral("arrow.up.left.and.arrow.down.right"),
                    QRectF(width() - 4 - side, height() - 4 - side, side, side), resolved(primaryColor(0.35), dark));
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Other buttons go to the base class, which ignores them, so they travel on to the host.
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        // A drag begins where the button goes down (no minimum distance).
        m_owner->apply(m_edge, event->globalPosition().toPoint());
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return QWidget::mouseMoveEvent(event);
        // Global coordinates are needed: the handle moves with the window it resizes, so local
        // ones would shift under a still pointer.
        m_owner->apply(m_edge, event->globalPosition().toPoint());
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mouseReleaseEvent(event);
        // Without this the next drag would be measured from the old press point and frame.
        m_owner->end();
        event->accept();
    }

private:
    ResizeHandles *m_owner;
    ResizeHandles::Edge m_edge;
};

} // namespace

ResizeHandles::ResizeHandles(QWidget *host, bool slim) : QObject(host), m_host(host), m_slim(slim)
{
    // Stacked in this order: right, left, then bottom and the corner on top.
    const Edge order[] = {Edge::Right, Edge::Left, Edge::Bottom, Edge::Corner};
    for (Edge edge : order) {
        auto *handle = new Handle(this, edge, host);
        handle->setObjectName(QStringLiteral("resize-%1").arg(static_cast<int>(edge)));
        // Indexed by the enum's value, not by stacking order: Right is created first but sits in
        // slot 1.
        m_handles[static_cast<int>(edge)] = handle;
    }
    if (const QVariant dark = host->property("dark"); dark.isValid())
        static_cast<Handle *>(handle(Edge::Corner))->dark = dark.toBool();
    // Installed only after the loop: each new handle sends the host a ChildAdded event, and the
    // filter would then raise slots that are still null.
    host->installEventFilter(this);
    // Needs all four handles; it sets their visibility and does the first placement.
    setSlim(slim);
}

QWidget *ResizeHandles::handle(Edge edge) const
{
    return m_handles[static_cast<int>(edge)];
}

void ResizeHandles::setSlim(bool slim)
{
    m_slim = slim;
    handle(Edge::Bottom)->setVisible(!slim);
    handle(Edge::Corner)->setVisible(!slim);
    place();
}

// The strips overlap at the host's corners, so the raise order decides who gets a press there: the
// corner wins over the bottom, and the bottom over both sides.
void ResizeHandles::place()
{
    const int w = m_host->width(), h = m_host->height();
    handle(Edge::Right)->setGeometry(w - kEdgeThickness, 0, kEdgeThickness, h);
    handle(Edge::Left)->setGeometry(0, 0, kEdgeThickness, h);
    handle(Edge::Bottom)->setGeometry(0, h - kEdgeThickness, w, kEdgeThickness);
    handle(Edge::Corner)->setGeometry(w - kCornerSide, h - kCornerSide, kCornerSide, kCornerSide);
    for (Edge edge : {Edge::Right, Edge::Left, Edge::Bottom, Edge::Corner})
        handle(edge)->raise();
}

bool ResizeHandles::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host) {
        if (event->type() == QEvent::Resize)
            place();
        else if (event->type() == QEvent::ChildAdded)
            // Whatever the bar adds later stays under the handles.
            for (Edge edge : {Edge::Right, Edge::Left, Edge::Bottom, Edge::Corner})
                handle(edge)->raise();
        else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::DynamicPropertyChange) {
            auto *corner = static_cast<Handle *>(handle(Edge::Corner));
            // This event comes for a change of any dynamic property, so the value is compared
            // before a repaint is asked for.
            const QVariant dark = m_host->property("dark");
            if (dark.isValid() && corner->dark != dark.toBool()) {
                corner->dark = dark.toBool();
                corner->update();
            }
        }
    }
    // The base class returns false, so the host still handles its own events.
    return QObject::eventFilter(watched, event);
}

QRect ResizeHandles::resized(Edge edge, const QRect &s, const QPoint &delta)
{
    int x = s.x(), y = s.y(), w = s.width(), h = s.height();
    switch (edge) {
    case Edge::Left:
        w = std::max(s.width() - delta.x(), kMinWidth);
        // x follows from the clamped width, which keeps the right edge still. With x 100, width
        // 300 and a drag of +100, the width is max(200, 240) = 240 and x is 160: the right edge
        // stays at 400.
        x = s.x() + s.width() - w;
        break;
    case Edge::Right:
        w = std::max(s.width() + delta.x(), kMinWidth);
        break;
    case Edge::Bottom:
        h = std::max(s.height() + delta.y(), kMinHeight);
        break;
    case Edge::Corner:
        w = std::max(s.width() + delta.x(), kMinWidth);
        h = std::max(s.height() + delta.y(), kMinHeight);
        break;
    }
    return {x, y, w, h};
}

void ResizeHandles::apply(Edge edge, const QPoint &globalMouse)
{
    QWidget *panel = m_host->window();
    if (!panel)
        return;
    if (!m_startMouse) {
        m_startMouse = globalMouse;
        m_startFrame = panel->geometry();
    }
    // Measured from the start of the drag, not from the last step: a pointer that goes past the
    // minimum size and comes back meets the edge where it left it.
    const QRect frame = resized(edge, m_startFrame, globalMouse - *m_startMouse);
    // The floating panel takes placements through its "placement" (which a compositor that
    // ignores an X11 window's own requests hears of too); any other window as it is.
    if (panel->metaObject()->indexOfProperty("placement") >= 0)
        panel->setProperty("placement", frame);
    else
        panel->setGeometry(frame);
    // Drawn at once, so the edge follows the pointer without waiting for the event loop.
    panel->repaint();
}

void ResizeHandles::end()
{
    m_startMouse.reset();
}
