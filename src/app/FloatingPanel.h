#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

// The window of the compact bar: frameless, a tool window that stays off the task bar, shown
// without taking the focus from the application the user is in, yet able to take it when
// clicked so its buttons and menus work. Transparent outside the bar's rounded backdrop.
class FloatingPanel : public QWidget {
    Q_OBJECT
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
    bool m_movable = true;
    std::optional<QPoint> m_dragMouse;
    QPoint m_dragOrigin;
};
