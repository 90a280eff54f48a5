#pragma once

#include "appearance/Palette.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QColor>
#include <QFrame>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QPainter;
class QToolButton;
class QVBoxLayout;

// The pieces both settings windows are built from: a grouped form of titled sections on the
// palette's backdrop, tinted with the palette's accent.

// Tells both settings windows that the theme or the palette changed, wherever it was chosen.
class SettingsAppearance : public QObject {
    Q_OBJECT
public:
    static SettingsAppearance &instance();
    void notify() { emit changed(); }
signals:
    void changed();
};

// The colours of a settings window: text and controls for the dark or light look, the accent as
// the tint of toggles, sliders, selected segments and links.
QPalette settingsPalette(bool dark, const QColor &accent);
QColor secondaryInk(bool dark);

// The window background: the palette's wall and two radial glows from the top corners.
void paintPaletteBackdrop(QPainter &painter, const QRect &rect, const PaletteDef &palette, bool dark);
// One glow of a palette's backdrop over `area`: `colour` at `centre`, clear at `radius`.
void paintGlow(QPainter &painter, const QRectF &area, const QPointF &centre, double radius, const Rgba &colour);

// Re-colours `root` and everything in it. Labels marked with the "tone" property keep their
// colour role: "secondary" (notes), "orange" or "red".
void applySettingsLook(QWidget *root, bool dark, const PaletteDef &palette);

// Font helpers relative to the application font.
QFont headlineFont();
QFont footnoteFont();
QFont captionFont();

// A note in the footnote font and secondary colour (or another tone), wrapping.
QLabel *makeNote(const QString &text, const char *tone = "secondary", QWidget *parent = nullptr);

// A toggle drawn as a switch; a QCheckBox underneath, so it reads as one to accessibility and
// tests alike. The label is shown beside it by the row that holds it.
class SwitchButton : public QCheckBox {
    Q_OBJECT
public:
    explicit SwitchButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void setSmall(bool small);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool m_small = false;
};

// A labelled switch row: the text on the left (wrapping), the switch on the right. Clicking the
// text toggles too.
class SwitchRow : public QWidget {
    Q_OBJECT
public:
    SwitchRow(const QString &text, const QString &objectName, QWidget *parent = nullptr);
    SwitchButton *button() const { return m_button; }
    QLabel *label() const { return m_label; }
    // Sets the state without telling anyone.
    void setChecked(bool on);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_label;
    SwitchButton *m_button;
};

// A segmented picker: one checkable segment per option, exactly one chosen.
class SettingsSegments : public QWidget {
    Q_OBJECT
public:
    using Option = QPair<QString, QString>; // title, value
    SettingsSegments(const QString &objectName, const QList<Option> &options, QWidget *parent = nullptr);
    QString value() const;
    // Chooses the segment with this value (none when no segment has it), silently.
    void setValue(const QString &value);
    QAbstractButton *segment(const QString &value) const;

signals:
    // The user chose a segment.
    void chosen(const QString &value);

private:
    QButtonGroup *m_group;
    QList<Option> m_options;
};

// A stepper with its label: "Al massimo 3 volte" and the − and + buttons. Steps stop at the
// ends of the range.
class SettingsStepper : public QWidget {
    Q_OBJECT
public:
    SettingsStepper(const QString &objectName, int minimum, int maximum, int step,
                    std::function<QString(int)> label, QWidget *parent = nullptr);
    int value() const { return m_value; }
    void setValue(int value); // silently
    QToolButton *minusButton() const { return m_minus; }
    QToolButton *plusButton() const { return m_plus; }
    QLabel *label() const { return m_label; }

signals:
    void valueChanged(int value);

private:
    void stepBy(int direction);
    void refresh();

    int m_min, m_max, m_step, m_value;
    std::function<QString(int)> m_text;
    QLabel *m_label;
    QToolButton *m_minus;
    QToolButton *m_plus;
};

// A titled section of the grouped form: the title above a rounded card holding the rows, and
// an optional footer below it.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString &title, const QString &objectName, QWidget *parent = nullptr);
    QVBoxLayout *rows() const { return m_rows; }
    void addRow(QWidget *row);
    QLabel *setFooter(const QString &text);

private:
    QVBoxLayout *m_rows;
    QVBoxLayout *m_outer;
    QLabel *m_footer = nullptr;
};

// The card behind a section's rows.
class SettingsCard : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent *event) override;
};
