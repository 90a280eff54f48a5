#pragma once

#include <QPointer>
#include <QWidget>

// The panel's content: it lays the compact bar out from the top and cuts off what does not
// fit, so a slim panel shows just the bar's header while the bar keeps its expanded height.
// The bar follows the clip view's width only.
class ClipView : public QWidget {
    Q_OBJECT
public:
    explicit ClipView(QWidget *parent = nullptr);

    void setContent(QWidget *content);
    QWidget *content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPointer<QWidget> m_content;
};
