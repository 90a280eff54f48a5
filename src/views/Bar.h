#pragma once

#include <QWidget>

// A thin percentage bar: a faint track over the whole size with a fill in the percentage's
// colour. It takes whatever size its parent gives it.
class Bar : public QWidget {
    Q_OBJECT
public:
    explicit Bar(qint64 pct = 0, QWidget *parent = nullptr);

    qint64 pct() const { return m_pct; }
    void setPct(qint64 pct);
    void setDark(bool dark);
    // Width of the fill for a bar `width` wide: the percentage clamped to 0…100.
    static double fillWidth(qint64 pct, double width);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 m_pct;
    bool m_dark = true;
};
