/*
 * Pins the content at the top left; its width follows at the next resizeEvent, while its height
 * may exceed the view.
 */
#include "app/ClipView.h"

#include <QResizeEvent>

ClipView::ClipView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void ClipView::setContent(QWidget *content)
{
    m_content = content;
    content->setParent(this);
    content->move(0, 0);
    content->show();
}

void ClipView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_content)
        m_content->resize(width(), m_content->height());
}
