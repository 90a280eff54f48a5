#pragma once

#include "model/Row.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class Bar;
class Divider;
class QLabel;
class QVBoxLayout;

// The refresh button of the limit section: a clockwise arrow that spins while a refresh runs.
class RefreshButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RefreshButton(QWidget *parent = nullptr);
    void setBusy(bool busy);
    void setDark(bool dark);
    bool spinning() const { return m_spin.state() == QAbstractAnimation::Running; }
    double angle() const { return m_angle; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVariantAnimation m_spin;
    QVariantAnimation m_settle;
    double m_angle = 0;
    bool m_dark = true;
};

// One limit: name, time to reset, percentage, and its bar.
class LimitRowView : public QWidget {
    Q_OBJECT
public:
    explicit LimitRowView(QWidget *parent = nullptr);
    void setLimit(const Limit &limit, double now, bool dark);
    QString name() const { return m_name; }

    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *resetLabel() const { return m_resetLabel; }
    QLabel *pctLabel() const { return m_pctLabel; }
    Bar *bar() const { return m_bar; }

private:
    QString m_name;
    QLabel *m_nameLabel;
    QLabel *m_resetLabel;
    QLabel *m_pctLabel;
    Bar *m_bar;
};

// The plan-limit section at the bottom of the compact bar.
class LimitsView : public QWidget {
    Q_OBJECT
public:
    explicit LimitsView(std::function<void()> onRefresh, QWidget *parent = nullptr);

    // Shows `limits` in the given order; `now` (seconds since 1970) words the reset times.
    void setLimits(const Limits &limits, double now);
    void setBusy(bool busy);
    void setDark(bool dark);

    RefreshButton *refreshButton() const { return m_refresh; }
    QLabel *titleLabel() const { return m_title; }
    QList<LimitRowView *> rows() const { return m_rows; }

private:
    void restyle();

    std::function<void()> m_onRefresh;
    Divider *m_divider;
    QLabel *m_title;
    RefreshButton *m_refresh;
    QVBoxLayout *m_content;
    QList<LimitRowView *> m_rows;
    Limits m_limits;
    double m_now = 0;
    bool m_dark = true;
};
