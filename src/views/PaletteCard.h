#pragma once

#include "appearance/Palette.h"

#include <QAbstractButton>

// The preview tile of one palette: a miniature dashboard window painted with the palette's
// colours, framed more strongly when it is the chosen palette, with the name beneath. A button
// to accessibility, labelled with the palette's name; what a click chooses is the caller's job.
class PaletteCard : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kPreviewHeight = 58;
    static constexpr double kRadius = 9;

    PaletteCard(const PaletteDef &palette, bool dark, bool selected, QWidget *parent = nullptr);

    const PaletteDef &palette() const { return m_p; }
    bool dark() const { return m_dark; }
    bool selected() const { return m_selected; }
    void setDark(bool dark);
    void setSelected(bool selected);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The preview alone, drawn into `rect` (the card's top part).
    static void paintPreview(QPainter &painter, const QRectF &rect, const PaletteDef &p, bool dark, bool selected,
                             const QColor &primary);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PaletteDef m_p;
    bool m_dark;
    bool m_selected;
};
