/*
 * Supplies the look and the hand-painted controls of a settings form. Colour travels through the
 * palette: applySettingsLook() sets it on the root and its descendants, and the paint code works
 * out the theme from the Window colour instead of holding a dark flag. Labels that need another
 * ink carry a "tone" property, which takes effect the next time the look is applied. Setting a
 * control's value from code emits no change signal, while a user's action does, so a form can be
 * filled without answering its own changes.
 */
#include "views/SettingsForm.h"

#include "views/Color.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Built on the first call and shared by the whole process, so senders and listeners meet at the
// same object.
SettingsAppearance &SettingsAppearance::instance()
{
    static SettingsAppearance notifier;
    return notifier;
}

namespace {

// Lightness runs from 0 to 255. The Window colours of settingsPalette() lie far from the
// threshold: 32 for the dark one, 238 for the light one.
bool paletteIsDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

// White on dark, black on light, with an opacity from 0 to 1: one call gives a faint tint that
// suits either theme.
QColor ink(bool dark, double opacity)
{
    QColor c = dark ? QColor(Qt::white) : QColor(Qt::black);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

} // namespace

// An alpha of 153 out of 255 is 60%, so the text takes on some of whatever lies behind it.
QColor secondaryInk(bool dark)
{
    return dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
}

QPalette settingsPalette(bool dark, const QColor &accent)
{
    // Starts from the application's default palette; roles not set below keep its colours.
    QPalette p;
    const QColor text = dark ? QColor(255, 255, 255, 229) : QColor(0, 0, 0, 217);
    const QColor window = dark ? QColor(30, 32, 34) : QColor(236, 238, 240);
    const QColor base = dark ? QColor(44, 46, 49) : QColor(255, 255, 255);
    const QColor button = dark ? QColor(62, 64, 68) : QColor(250, 250, 252);
    // Active and Inactive get the same colours, so the form does not change its look when its
    // window loses focus.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        // A factor of 105 divides the brightness by 1.05: white goes from 255 to about 243.
        p.setColor(group, QPalette::AlternateBase, base.darker(105));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, secondaryInk(dark));
        p.setColor(group, QPalette::Highlight, accent);
        p.setColor(group, QPalette::HighlightedText, dark ? Qt::black : Qt::white);
        p.setColor(group, QPalette::Link, accent);
        p.setColor(group, QPalette::LinkVisited, accent);
        p.setColor(group, QPalette::Light, dark ? QColor(80, 82, 86) : QColor(255, 255, 255));
        p.setColor(group, QPalette::Midlight, dark ? QColor(70, 72, 76) : QColor(235, 235, 235));
        p.setColor(group, QPalette::Mid, dark ? QColor(50, 52, 55) : QColor(190, 190, 195));
        p.setColor(group, QPalette::Dark, dark ? QColor(20, 20, 22) : QColor(150, 150, 155));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    const QColor disabledText = dark ? QColor(255, 255, 255, 77) : QColor(0, 0, 0, 64);
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, button);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledText);
    // A copy is faded, because the links and highlights of the other groups need the accent at
    // full strength.
    QColor faded = accent;
    faded.setAlphaF(0.35f);
    p.setColor(QPalette::Disabled, QPalette::Highlight, faded);
    p.setColor(QPalette::Disabled, QPalette::Link, faded);
    // Read back from the Active group, so these lines must come after the loop that fills it.
    p.setColor(QPalette::Disabled, QPalette::Light, p.color(QPalette::Active, QPalette::Light));
    p.setColor(QPalette::Disabled, QPalette::Mid, p.color(QPalette::Active, QPalette::Mid));
    p.setColor(QPalette::Disabled, QPalette::Dark, p.color(QPalette::Active, QPalette::Dark));
    return p;
}

void paintGlow(QPainter &painter, const QRectF &area, const QPointF &centre, double radius, const Rgba &colour)
{
    QRadialGradient gradient(centre, radius);
    QColor c = toQColor(colour);
    gradient.setColorAt(0, c);
    // The outer stop is the same colour with no opacity. Past the radius a gradient repeats its
    // last stop, so filling the whole area leaves the rest as it was.
    c.setAlphaF(0);
    gradient.setColorAt(1, c);
    painter.fillRect(area, gradient);
}

void paintPaletteBackdrop(QPainter &painter, const QRect &rect, const PaletteDef &palette, bool dark)
{
    painter.save();
    // The wall goes first, because the two glows are blended over it.
    painter.fillRect(rect, toQColor(palette.wall(dark)));
    paintGlow(painter, rect, rect.topLeft(), 380, palette.color(dark ? 0.75 : 0.80, 0.15, dark ? 0.30 : 0.25));
    // QRect::right() is the last column inside, x + width - 1. For x 0 and width 400 it gives 399,
    // and the added 1 puts the centre on the real edge at 400.
    paintGlow(painter, rect, QPointF(rect.right() + 1, rect.top()), 320,
              palette.color(dark ? 0.62 : 0.65, 0.13, dark ? 0.14 : 0.12));
    painter.restore();
}

// Can be called again on every change of theme or accent: each palette is rebuilt from the base,
// so nothing adds up. Toned widgets created after a call need another one to get their colour.
void applySettingsLook(QWidget *root, bool dark, const PaletteDef &palette)
{
    const QColor accent = toQColor(palette.accent(dark));
    const QPalette base = settingsPalette(dark, accent);
    root->setPalette(base);
    const QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        const QByteArray tone = widget->property("tone").toByteArray();
        if (tone.isEmpty()) {
            // Widgets without a palette of their own inherit the root's. One that was given its
            // own would keep old colours, so it is overwritten.
            if (widget->testAttribute(Qt::WA_SetPalette))
                widget->setPalette(base);
            continue;
        }
        // The default for a tone not named below, such as "secondary".
        QColor colour = secondaryInk(dark);
        if (tone == "link")
            colour = accent;
        else if (tone == "orange")
            colour = toQColor(StateColors::orange, dark);
        else if (tone == "red")
            colour = toQColor(StateColors::red, dark);
        QPalette p = base;
        // The Disabled group keeps the base colours, so a toned widget still greys out when it is
        // disabled.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            p.setColor(group, QPalette::WindowText, colour);
            // Labels draw with WindowText but buttons with ButtonText; a link can be either, so
            // both are set.
            if (tone == "link")
                p.setColor(group, QPalette::ButtonText, colour);
        }
        widget->setPalette(p);
    }
    root->update();
}

// The three fonts are derived from the application font at the time of the call; a later change of
// that font does not reach widgets already built.
QFont headlineFont()
{
    QFont f = QApplication::font();
    f.setWeight(QFont::DemiBold);
    return f;
}

QFont footnoteFont()
{
    QFont f = QApplication::font();
    // A 10-point application font gives 8.5 points here and 8 in captionFont().
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

QFont captionFont()
{
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 0.8);
    return f;
}

QLabel *makeNote(const QString &text, const char *tone, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(footnoteFont());
    // Only stored here; applySettingsLook() turns it into a colour. An empty tone counts as none.
    label->setProperty("tone", QByteArray(tone));
    return label;
}

// --- SwitchButton ---------------------------------------------------------------------------

SwitchButton::SwitchButton(QWidget *parent)
    : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Keeps layouts from stretching the switch beyond sizeHint(), which is also the size of the
    // painted track.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SwitchButton::setSmall(bool small)
{
    m_small = small;
    // The size hint depends on the flag, so the layout has to ask for it again; a repaint alone
    // would keep the old space.
    updateGeometry();
    update();
}

QSize SwitchButton::sizeHint() const
{
    return m_small ? QSize(30, 18) : QSize(38, 22);
}

bool SwitchButton::hitButton(const QPoint &pos) const
{
    // The whole widget reacts, not just the area where the style would put a check box's indicator
    // and text.
    return rect().contains(pos);
}

void SwitchButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = paletteIsDark(palette());
    const QSize size = sizeHint();
    // Centred, in case the widget is larger than its hint: 40 wide with a 38-wide track leaves 1
    // on each side.
    const QRectF track(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
    const double radius = track.height() / 2;
    // Read from the Active group even when disabled; the fading is done by hand below.
    QColor fill = isChecked() ? palette().color(QPalette::Active, QPalette::Highlight) : ink(dark, dark ? 0.22 : 0.14);
    // Multiplies the alpha already there: an off track in the dark theme goes from 0.22 to about
    // 0.10.
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.45f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    // The knob keeps 2 points from the track's ends. In the large size it is 22 - 4 = 18 wide, so
    // x is 2 when off and 38 - 2 - 18 = 18 when on.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    QColor knobColour = Qt::white;
    if (!isEnabled())
        knobColour.setAlphaF(dark ? 0.5f : 0.8f);
    // A faint shadow, half a point lower than the knob and drawn before it so that only its lower
    // rim shows.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(QRectF(x, track.top() + 2.5, knob, knob));
    painter.setBrush(knobColour);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
    }
}

// --- SwitchRow ------------------------------------------------------------------------------

SwitchRow::SwitchRow(const QString &text, const QString &objectName, QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(text, this))
    , m_button(new SwitchButton(this))
{
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_button->setObjectName(objectName);
    // The button has no text of its own, so a screen reader needs the label's words here.
    m_button->setAccessibleName(text);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
}

void SwitchRow::setChecked(bool on)
{
    // Filling the form from code must not look like a choice by the user, so the button's signals
    // are held back until the function returns.
    const QSignalBlocker block(m_button);
    m_button->setChecked(on);
}

void SwitchRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A click on the label works like one on the switch. click() is used instead of setChecked(),
    // so that the button's signals go out as for a real press. The button handles clicks on
    // itself, and the gap between the two does nothing.
    if (event->button() == Qt::LeftButton && m_button->isEnabled() && m_label->geometry().contains(event->pos()))
        m_button->click();
    QWidget::mouseReleaseEvent(event);
}

// --- SettingsSegments -------------------------------------------------------------------------

namespace {

class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const QString &text, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(text);
        setCheckable(true);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        // Segments share the frame's width and keep their own height.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Measured with the normal font. The 20 extra points also give room to the heavier font of
        // the checked segment, so a new choice does not move the layout.
        return QSize(fontMetrics().horizontalAdvance(text()) + 20, fontMetrics().height() + 8);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = paletteIsDark(palette());
        const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        QColor textColour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        if (isChecked()) {
            QColor fill = palette().color(QPalette::Active, QPalette::Highlight);
            if (!isEnabled())
                fill.setAlphaF(0.4f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(r, 5, 5);
            // The text follows the accent's brightness, not the theme: a fill of lightness 180
            // gets near-black text, one of 100 near-white.
            textColour = fill.lightness() > 150 ? QColor(0, 0, 0, 220) : QColor(255, 255, 255, 235);
        } else if (underMouse() && isEnabled()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink(dark, 0.06));
            painter.drawRoundedRect(r, 5, 5);
        }
        // Changed on a copy used by the painter only; setting the widget's font while painting
        // would ask for a new layout.
        QFont f = font();
        if (isChecked())
            f.setWeight(QFont::DemiBold);
        painter.setFont(f);
        painter.setPen(textColour);
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            QColor ring = palette().color(QPalette::Active, QPalette::Highlight);
            ring.setAlphaF(0.5f);
            painter.setPen(QPen(ring, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(r, 5, 5);
        }
    }
};

// The shared background behind the segments. It is a widget of its own so that the buttons lie
// inside it as children and paint over it.
class SegmentsFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = paletteIsDark(palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink(dark, dark ? 0.10 : 0.07));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
};

} // namespace

SettingsSegments::SettingsSegments(const QString &objectName, const QList<Option> &options, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
    , m_options(options)
{
    setObjectName(objectName);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new SegmentsFrame(this);
    outer->addWidget(frame);
    auto *layout = new QHBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    m_group->setExclusive(true);
    for (int i = 0; i < options.size(); ++i) {
        auto *button = new SegmentButton(options[i].first, frame);
        // For the name "theme" and the value "dark" the button is called "theme_dark".
        button->setObjectName(objectName + QLatin1Char('_') + options[i].second);
        // The id is the option's index in m_options; value(), setValue(), segment() and the click
        // handler all rely on this.
        m_group->addButton(button, i);
        layout->addWidget(button);
    }
    // idClicked comes from clicks, not from setChecked(). It also comes when the segment already
    // chosen is clicked again, so a listener may get the same value twice.
    connect(m_group, &QButtonGroup::idClicked, this, [this](int id) { emit chosen(m_options.at(id).second); });
}

QString SettingsSegments::value() const
{
    const int id = m_group->checkedId();
    // checkedId() is -1 when no segment is chosen, which is the state setValue() leaves for an
    // unknown value.
    return id < 0 ? QString() : m_options.at(id).second;
}

void SettingsSegments::setValue(const QString &value)
{
    // Holds back the group's signals only. Exclusivity does not depend on them, so checking one
    // segment still unchecks the former one.
    const QSignalBlocker block(m_group);
    for (int i = 0; i < m_options.size(); ++i) {
        if (m_options[i].second == value) {
            m_group->button(i)->setChecked(true);
            return;
        }
    }
    // No segment for this value: show none chosen.
    m_group->setExclusive(false);
    // An exclusive group does not let its checked button be unchecked, so exclusivity is off for
    // this loop.
    for (QAbstractButton *button : m_group->buttons())
        button->setChecked(false);
    // Without this, later clicks could leave several segments chosen at once.
    m_group->setExclusive(true);
}

// Null when no option has this value, so the caller must check.
QAbstractButton *SettingsSegments::segment(const QString &value) const
{
    for (int i = 0; i < m_options.size(); ++i) {
        if (m_options[i].second == value)
            return m_group->button(i);
    }
    return nullptr;
}

// --- SettingsStepper --------------------------------------------------------------------------

SettingsStepper::SettingsStepper(const QString &objectName, int minimum, int maximum, int step,
                                 std::function<QString(int)> label, QWidget *parent)
    : QWidget(parent)
    , m_min(minimum)
    , m_max(maximum)
    , m_step(step)
    , m_value(minimum)
    , m_text(std::move(label))
    , m_label(new QLabel(this))
    , m_minus(new QToolButton(this))
    , m_plus(new QToolButton(this))
{
    setObjectName(objectName);
    m_label->setObjectName(objectName + QStringLiteral("_label"));
    m_minus->setObjectName(objectName + QStringLiteral("_minus"));
    m_plus->setObjectName(objectName + QStringLiteral("_plus"));
    m_minus->setText(QStringLiteral("−"));
    m_plus->setText(QStringLiteral("+"));
    // The signs alone say little to a screen reader.
    m_minus->setAccessibleName(QStringLiteral("Diminuisci"));
    m_plus->setAccessibleName(QStringLiteral("Aumenta"));
    for (QToolButton *button : {m_minus, m_plus}) {
        button->setAutoRaise(false);
        button->setFixedSize(26, 22);
    }
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_minus);
    layout->addWidget(m_plus);
    connect(m_minus, &QToolButton::clicked, this, [this] { stepBy(-1); });
    connect(m_plus, &QToolButton::clicked, this, [this] { stepBy(1); });
    // Calls the label function already during construction, so it must be able to format the
    // minimum by then.
    refresh();
}

// Takes the value as it is, without clamping or a signal. Between 10 and 60 with step 5, a value
// of 100 is shown as such, and the next press of minus gives 95, clamped to 60.
void SettingsStepper::setValue(int value)
{
    m_value = value;
    refresh();
}

void SettingsStepper::stepBy(int direction)
{
    // Done in 64 bits, so that a value near the limits of int cannot overflow before it is
    // clamped. Between 0 and 10 with step 4, going up from 8 gives 12, clamped to 10; going down
    // from there gives 6. The minimum must not exceed the maximum.
    const qint64 next = std::clamp<qint64>(qint64(m_value) + qint64(direction) * m_step, m_min, m_max);
    if (next == m_value)
        return;
    m_value = int(next);
    // Before the signal, so that a listener finds the label and the buttons already up to date.
    refresh();
    emit valueChanged(m_value);
}

void SettingsStepper::refresh()
{
    m_label->setText(m_text(m_value));
    setAccessibleName(m_label->text());
    // A button is disabled once its limit is reached, or passed through setValue().
    m_minus->setEnabled(m_value > m_min);
    m_plus->setEnabled(m_value < m_max);
}

// --- SettingsSection --------------------------------------------------------------------------

SettingsSection::SettingsSection(const QString &title, const QString &objectName, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    m_outer->setSpacing(5);
    // With an empty title no label is made at all, so no blank line or spacing is left above the
    // card.
    if (!title.isEmpty()) {
        auto *heading = new QLabel(title, this);
        heading->setObjectName(objectName + QStringLiteral("_title"));
        QFont f = footnoteFont();
        f.setWeight(QFont::DemiBold);
        heading->setFont(f);
        heading->setProperty("tone", QByteArray("secondary"));
        heading->setContentsMargins(10, 0, 0, 0);
        m_outer->addWidget(heading);
    }
    auto *card = new SettingsCard(this);
    // Rows go into the card's layout; the heading and the footer go into the outer one, outside
    // the card's border.
    m_rows = new QVBoxLayout(card);
    m_rows->setContentsMargins(12, 9, 12, 9);
    m_rows->setSpacing(9);
    m_outer->addWidget(card);
}

void SettingsSection::addRow(QWidget *row)
{
    // The layout makes the card the row's parent, so the row is deleted along with the section.
    m_rows->addWidget(row);
}

QLabel *SettingsSection::setFooter(const QString &text)
{
    // The label is made on first use and reused later, so repeated calls change its text instead
    // of stacking notes. Being added after the card, it ends up below it.
    if (!m_footer) {
        m_footer = makeNote(text, "secondary", this);
        m_footer->setContentsMargins(10, 0, 10, 0);
        m_outer->addWidget(m_footer);
    }
    m_footer->setText(text);
    return m_footer;
}

void SettingsCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = paletteIsDark(palette());
    painter.setPen(QPen(ink(dark, dark ? 0.10 : 0.07), 1));
    painter.setBrush(dark ? QColor(255, 255, 255, 16) : QColor(255, 255, 255, 150));
    // The half-point inset puts the 1-point outline on pixel centres and keeps it inside the
    // widget. The fill is translucent, so the backdrop shows through the card.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
}
