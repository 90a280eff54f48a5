#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class ResizeHandles;

// The panel has no window frame, so it brings its own resize edges: thin transparent strips
// laid over the compact bar that resize the whole panel window while they are dragged.
class ResizeHandles : public QObject {
    Q_OBJECT
public:
    enum class Edge { Left, Right, Bottom, Corner };
    static constexpr int kMinWidth = 240;
    static constexpr int kMinHeight = 120;
    static constexpr int kEdgeThickness = 12;
    static constexpr int kCornerSide = 24;

    // Lays the handles over `host`, following its size. The window resized is host's window.
    ResizeHandles(QWidget *host, bool slim);

    bool slim() const { return m_slim; }
    // In slim mode only the side edges exist: the height belongs to the mode.
    void setSlim(bool slim);
    QWidget *handle(Edge edge) const;

    // One step of a drag of `edge` with the mouse at `globalMouse` (screen coordinates).
    void apply(Edge edge, const QPoint &globalMouse);
    // The drag is over; the next one starts from the panel's frame at that time.
    void end();

    // The frame a drag of `edge` by `delta` turns `start` into (screen coordinates, y downwards):
    // the opposite edges stay put and the size never drops under 240 × 120.
    static QRect resized(Edge edge, const QRect &start, const QPoint &delta);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *m_host;
    bool m_slim;
    QWidget *m_handles[4] = {};
    std::optional<QPoint> m_startMouse;
    QRect m_startFrame;
};
