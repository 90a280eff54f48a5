/*
 * Puts the sections in a transparent scroll area laid over a backdrop that paintEvent() draws in
 * the chosen palette. The constructor makes the column, the derived window fills it, and
 * finishColumn() then ends it and installs it in the window. Palette signals and Qt's theme events
 * both end in syncAppearance(), which restyles the window from the settings store. Showing the
 * window places it first and then calls the aboutToShow() hook.
 */
#include "views/SettingsWindow.h"

#include "appearance/Theme.h"
#include "views/SettingsForm.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(const QString &objectName, const QString &title, const QString &scrollName,
                               QSettings *settings, std::function<bool()> dark, QWidget *parent)
    : QWidget(parent)
    , m_settings(*settings)
    , m_dark(std::move(dark))
{
    Q_ASSERT(settings);
    setObjectName(objectName);
    setWindowTitle(title);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(scrollName);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget(m_scroll);
    m_content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(20, 16, 20, 20);
    m_column->setSpacing(18);

    connect(&SettingsAppearance::instance(), &SettingsAppearance::changed, this, &SettingsWindow::syncAppearance);
}

void SettingsWindow::finishColumn()
{
    m_column->addStretch(1);
    m_scroll->setWidget(m_content);
    // setWidget() makes the content paint its own background; the backdrop must show through.
    m_content->setAutoFillBackground(false);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
}

bool SettingsWindow::dark() const
{
    if (m_dark)
        return m_dark();
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

void SettingsWindow::syncAppearance()
{
    // Applying the look can lead back here through changeEvent() or the signal; the nested call
    // returns at once instead of recursing.
    if (m_styling)
        return;
    m_styling = true;
    const bool d = dark();
    applySettingsLook(this, d, paletteDef(chosenPalette(m_settings)));
    restyle(d);
    update();
    m_styling = false;
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    // Later shows keep the position the user gave the window. A 480 by 720 window on a free area
    // of 1920 by 1080 at the origin has its centre at (959, 539), so it moves to (719, 179).
    if (!m_centred) {
        m_centred = true;
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    aboutToShow();
    QWidget::showEvent(event);
}

void SettingsWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintPaletteBackdrop(painter, rect(), paletteDef(chosenPalette(m_settings)), dark());
}

void SettingsWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange)
        syncAppearance();
    QWidget::changeEvent(event);
}
