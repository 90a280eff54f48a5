#pragma once

#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

// The window of the compact bar: frameless, a tool window that stays off the task bar, shown
// without taking the focus from the application the user is in, yet able to take it when
// clicked so its buttons and menus work. Transparent outside the bar's rounded backdrop.
class FloatingPanel : public QWidget {
    Q_OBJECT
    // What the controller animates: the frame the panel is placed at.
    Q_PROPERTY(QRect placement READ geometry WRITE place)
public:
    explicit FloatingPanel(bool pinned, QWidget *parent = nullptr);

    // Above ordinary windows (true) or among them.
    void setPinned(bool pinned);
    bool pinned() const;
    // Whether a drag on the panel's background moves it (only a free panel moves).
    void setMovable(bool movable) { m_movable = movable; }
    bool movable() const { return m_movable; }

    // Brings the panel up without activating the application.
    void orderFrontRegardless();

    // Moves and sizes the panel, and tells `placed` (see setPlacedHandler). Every placement the
    // program makes goes through here, so that a compositor that ignores an X11 window's own
    // requests can be told; until the panel stands where it was put, each move the window
    // system reports is answered by telling it again (a few times at most).
    void place(const QRect &frame);
    void setPlacedHandler(std::function<void(QWindow *, const QRect &)> placed) { m_placed = std::move(placed); }

Q_SIGNALS:
    void resized();
    void moved();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void tellPlaced();

    bool m_movable = true;
    std::function<void(QWindow *, const QRect &)> m_placed;
    std::optional<QRect> m_wanted;
    int m_retellings = 0;
    std::optional<QPoint> m_dragMouse;
    QPoint m_dragOrigin;
};
