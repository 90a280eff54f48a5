#pragma once

#include <QWidget>

// A one-pixel separator line in the desktop's separator shade, drawn at a quarter of its
// strength so it divides the bar's sections without drawing a frame.
class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget *parent = nullptr);
    void setDark(bool dark);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_dark = true;
};
