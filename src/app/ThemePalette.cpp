/*
 * Replaces the application-wide Qt palette when the user picks a dark or light look, and puts the
 * earlier one back when that choice ends. The dark palette is built from a few fixed colours; the
 * light one is whatever the current widget style offers as its standard.
 */
#include "app/ThemePalette.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace {

// The look of native widgets when the user chose one explicitly.
QPalette darkPalette()
{
    // Setting a colour without a group fills the active, inactive and disabled groups alike, so
    // the disabled text colours have to be written last or they would be overwritten.
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x30), base(0x1e, 0x1f, 0x22), text(0xe8, 0xe8, 0xe8);
    const QColor disabled(0x80, 0x80, 0x80), highlight(0x2f, 0x7d, 0xd1);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    // The bevel shades scale the window colour's brightness, 48 at its highest channel:
    // lighter(150) gives about 72, lighter(125) 60, darker(120) 40 and darker(150) 32.
    p.setColor(QPalette::Light, window.lighter(150));
    p.setColor(QPalette::Midlight, window.lighter(125));
    p.setColor(QPalette::Mid, window.darker(120));
    p.setColor(QPalette::Dark, window.darker(150));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight.lighter(130));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QPalette lightPalette()
{
    return QApplication::style()->standardPalette();
}

} // namespace

void ThemePalette::apply(const QString &theme)
{
    // Taken on the first call, before either branch below can replace the palette.
    static QPalette systemPalette = QApplication::palette();
    if (theme == QLatin1String("dark")) {
        QApplication::setPalette(darkPalette());
        m_overridden = true;
    } else if (theme == QLatin1String("light")) {
        QApplication::setPalette(lightPalette());
        m_overridden = true;
    } else if (m_overridden) {
        QApplication::setPalette(systemPalette);
        m_overridden = false;
    }
}
