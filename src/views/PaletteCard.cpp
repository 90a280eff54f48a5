/*
 * Paints a palette as a clickable tile: a miniature window on top and the palette's name beneath.
 * paintEvent hands the top part to the static paintPreview, which works only from its arguments
 * and so can also draw without a card, then adds the name and the focus ring. Theme and selection
 * are plain state, and changing either one only schedules a repaint.
 */
#include "views/PaletteCard.h"

#include "views/Color.h"
#include "views/SettingsForm.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSpacing = 5; // between the preview and the name

QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

QFont nameFont(bool selected)
{
    QFont f = captionFont();
    f.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    return f;
}

} // namespace

PaletteCard::PaletteCard(const PaletteDef &palette, bool dark, bool selected, QWidget *parent)
    : QAbstractButton(parent)
    , m_p(palette)
    , m_dark(dark)
    , m_selected(selected)
{
    setObjectName(QStringLiteral("palette_") + palette.id);
    // The button text is not what appears on the tile, since paintEvent draws m_p.name itself.
    setText(palette.name);
    setAccessibleName(palette.name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PaletteCard::setDark(bool dark)
{
    // The size hint depends on neither theme nor selection, so a repaint is enough and the layout
    // need not run again.
    if (dark != m_dark) {
        m_dark = dark;
        update();
    }
}

void PaletteCard::setSelected(bool selected)
{
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

QSize PaletteCard::sizeHint() const
{
    // Measured in the heavier selected font whatever the state, so choosing a card does not change
    // its size.
    const QFontMetrics metrics(nameFont(true));
    return QSize(std::max(64, metrics.horizontalAdvance(m_p.name) + 8), kPreviewHeight + kSpacing + metrics.height());
}

QSize PaletteCard::minimumSizeHint() const
{
    // A layout may squeeze the card to 48 wide, but the height stays whole so the name keeps its
    // line.
    return QSize(48, sizeHint().height());
}

void PaletteCard::paintPreview(QPainter &painter, const QRectF &rect, const PaletteDef &p, bool dark, bool selected,
                               const QColor &primary)
{
    // The painter belongs to the caller; save and restore keep the clip, pen and brush set here
    // from leaking out.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = toQColor(p.accent(dark));
    const QColor ink = dark ? QColor(Qt::white) : QColor(Qt::black);

    QPainterPath clip;
    clip.addRoundedRect(rect, kRadius, kRadius);
    // The wall and glows fill right into the corners; the clip is what rounds them.
    painter.setClipPath(clip);

    // Wall and the two glows.
    painter.fillRect(rect, toQColor(p.wall(dark)));
    paintGlow(painter, rect, rect.topLeft(), 60, p.color(dark ? 0.75 : 0.80, 0.15, dark ? 0.55 : 0.40));
    paintGlow(painter, rect, rect.bottomRight(), 50, p.color(0.62, 0.13, dark ? 0.30 : 0.20));

    painter.setPen(Qt::NoPen);
    const double pad = 5;
    // The sidebar with its three entries, the first one chosen.
    const QRectF sidebar(rect.left() + pad, rect.top() + pad, 18, rect.height() - 2 * pad);
    painter.setBrush(withOpacity(Qt::white, dark ? 0.10 : 0.70));
    painter.drawRoundedRect(sidebar, 4, 4);
    for (int i = 0; i < 3; ++i) {
        // Entries are 4 high with gaps of 3, so they start 5, 12 and 19 below the sidebar's top.
        const QRectF entry(sidebar.left() + 3, sidebar.top() + 5 + i * (4 + 3), sidebar.width() - 6, 4);
        painter.setBrush(i == 0 ? withOpacity(accent, 0.9) : withOpacity(ink, 0.18));
        painter.drawRoundedRect(entry, 2, 2);
    }
    // The content: a heading, a row with a dot, a button.
    const double left = sidebar.right() + pad;
    // The sidebar and the padding take 33, so a card 48 wide leaves 15: the heading shrinks from
    // 34 to 15 and the bar beside the dot to 2. The max calls stop narrower cards from giving
    // negative widths.
    const double width = std::max(0.0, rect.right() - pad - left);
    double y = rect.top() + pad + 5;
    painter.setBrush(withOpacity(ink, 0.14));
    painter.drawRoundedRect(QRectF(left, y, std::min(34.0, width), 4), 3, 3);
    y += 4 + 4;
    painter.setBrush(accent);
    painter.drawEllipse(QRectF(left, y, 9, 9));
    painter.setBrush(withOpacity(ink, 0.22));
    painter.drawRoundedRect(QRectF(left + 9 + 4, y + 2.5, std::max(0.0, width - 13), 4), 2, 2);
    y += 9 + 4;
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(left, y, std::min(26.0, width), 8), 4, 4);

    // The outline, inside the clip so the whole stroke shows.
    painter.setClipping(false);
    painter.setBrush(Qt::NoBrush);
    const double stroke = selected ? 2.5 : 0.5;
    painter.setPen(QPen(selected ? accent : withOpacity(primary, 0.15), stroke));
    // A pen is centred on its path, so the frame moves in by half the stroke: 1.25 when selected,
    // with the radius falling from 9 to 7.75 to stay parallel to the edge.
    const QRectF outline = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    painter.drawRoundedRect(outline, kRadius - stroke / 2, kRadius - stroke / 2);
    painter.restore();
}

void PaletteCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // paintPreview scales this alpha for the unselected frame: in dark mode 229/255 is about 0.90,
    // and times 0.15 it gives about 0.13.
    const QColor primary = m_dark ? QColor(255, 255, 255, 229) : QColor(0, 0, 0, 217);
    paintPreview(painter, QRectF(0, 0, width(), kPreviewHeight), m_p, m_dark, m_selected, primary);

    painter.setFont(nameFont(m_selected));
    painter.setPen(m_selected ? primary : secondaryInk(m_dark));
    const QRect nameRect(0, kPreviewHeight + kSpacing, width(), height() - kPreviewHeight - kSpacing);
    painter.drawText(nameRect, Qt::AlignHCenter | Qt::AlignTop, m_p.name);
    // Keyboard focus gets a dotted ring, distinct from the solid frame that marks selection, so
    // both can show at once.
    if (hasFocus()) {
        QColor ring = toQColor(m_p.accent(m_dark));
        ring.setAlphaF(0.45f);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ring, 1.5, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(1, 1, width() - 2, kPreviewHeight - 2), kRadius, kRadius);
    }
}
