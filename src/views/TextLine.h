#pragma once

#include <QWidget>

// One line of text that is cut with an ellipsis when the room runs out, instead of widening its
// row: chat titles and projects can be any length, the panel is a few hundred points wide.
class TextLine : public QWidget {
    Q_OBJECT
public:
    explicit TextLine(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString m_text;
    QColor m_color;
};
