#include "views/ViewStyle.h"

#include "views/Color.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QToolTip>
#include <QWidget>

namespace {

// Shows its widget's tooltip as Qt would, but never as rich text; an empty one is left to Qt,
// which passes the question on to the parent.
class PlainToolTip : public QObject {
public:
    explicit PlainToolTip(QWidget *widget) : QObject(widget), m_widget(widget) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_widget || event->type() != QEvent::ToolTip || m_widget->toolTip().isEmpty())
            return false;
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), plainToolTipText(m_widget->toolTip()),
                           m_widget, QRect(), m_widget->toolTipDuration());
        return true;
    }

private:
    QWidget *m_widget;
};

double pointsFor(double size)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return size * 72.0 / (dpi > 0 ? dpi : 96.0);
}

} // namespace

QFont systemFont(double size, QFont::Weight weight)
{
    QFont font = QGuiApplication::font();
    font.setPointSizeF(pointsFor(size));
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(double size, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointsFor(size));
    font.setWeight(weight);
    return font;
}

QColor resolved(const DynColor &color, bool dark)
{
    return toQColor(color, dark);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::Text, color);
    p.setColor(QPalette::ButtonText, color);
    widget->setPalette(p);
}

void showToolTipAsPlainText(QWidget *widget)
{
    new PlainToolTip(widget);
}

QString plainToolTipText(const QString &text)
{
    // Marked up as a paragraph, so Qt takes it for rich text and shows every character escaped
    // here as itself; "pre" keeps the line breaks and the single line a plain tooltip has.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
