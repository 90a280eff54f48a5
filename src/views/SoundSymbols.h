#pragma once

#include <QColor>
#include <QIcon>
#include <QWidget>

class QToolButton;

// The few symbols of the sound settings, drawn rather than taken from an icon theme that a
// desktop may not have.
enum class SoundSymbol { Play, Trash, Speaker, SpeakerWave1, SpeakerWave3, Moon };

void paintSoundSymbol(QPainter &painter, const QRectF &rect, SoundSymbol symbol, const QColor &colour);
QIcon soundSymbolIcon(SoundSymbol symbol, const QColor &colour, int size = 16);

// A symbol on its own, in the colour of its palette's window text.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(SoundSymbol symbol, int size, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    SoundSymbol m_symbol;
};

// A small flat button showing `symbol`, its tooltip also its accessible name. It gets its icon
// from resetSymbolIcons().
QToolButton *symbolButton(SoundSymbol symbol, const QString &tooltip, QWidget *parent);
// Draws the icon of every symbol button in `root` in root's window text colour.
void resetSymbolIcons(QWidget *root);
