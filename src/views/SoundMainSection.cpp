/*
 * Offers the master switch, the general volume and a snooze row that has two forms. The switch and
 * the slider write through edit(), while the snooze actions call the sound center directly. Both
 * snooze rows are built once in the constructor, and sync() shows one of them according to whether
 * the center returns a snooze text.
 */
#include "views/SoundMainSection.h"

#include "views/SettingsHost.h"
#include "views/SoundSymbols.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>

SoundMainSection::SoundMainSection(SoundControls &center, QWidget *parent)
    : SoundSection(QStringLiteral("Suoni"), QStringLiteral("mainSection"), center, parent)
{
    m_enabled = new SwitchRow(QStringLiteral("Avvisi sonori quando cambia lo stato di una chat"),
                              QStringLiteral("enabled"), this);
    addRow(m_enabled);
    connect(m_enabled->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.enabled = on; }); });

    m_volume = volumeSlider(this);
    m_volume->setObjectName(QStringLiteral("volume"));
    m_volume->setAccessibleName(QStringLiteral("Volume generale"));
    QWidget *volumeRow = rowOf(this, {new SymbolView(SoundSymbol::Speaker, 14, this), m_volume,
                                      new SymbolView(SoundSymbol::SpeakerWave3, 16, this)});
    volumeRow->setToolTip(QStringLiteral("Volume generale"));
    addRow(volumeRow);
    // The slider counts in hundredths and the preference is a fraction: position 35 is stored as
    // 0.35. sync() makes the reverse conversion with sliderValue().
    connect(m_volume, &QSlider::valueChanged, this,
            [this](int value) { edit([value](SoundPrefs &p) { p.volume = value / 100.0; }); });

    // The snooze row: the silence under way, or the menu to start one.
    m_snoozeText = new QLabel(this);
    m_snoozeText->setObjectName(QStringLiteral("snoozeText"));
    auto *wake = new QPushButton(QStringLiteral("Riattiva"), this);
    wake->setObjectName(QStringLiteral("unsnooze"));
    m_snoozed = rowOf(this, {new SymbolView(SoundSymbol::Moon, 14, this), m_snoozeText, nullptr, wake});
    addRow(m_snoozed);
    connect(wake, &QPushButton::clicked, this, [this] { m_center.unsnooze(); });

    QLabel *idle = new QLabel(QStringLiteral("Silenzia per un po'"), this);
    idle->setProperty("tone", QByteArray("secondary"));
    m_snoozeMenu = new QPushButton(QStringLiteral("Silenzia"), this);
    m_snoozeMenu->setObjectName(QStringLiteral("snoozeMenu"));
    // Keeps the button from growing wider than its size hint, so the stretch in its row takes the
    // spare width.
    m_snoozeMenu->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *menu = new QMenu(m_snoozeMenu);
    menu->setObjectName(QStringLiteral("snoozeItems"));
    for (const auto &[title, minutes] : {std::pair{QStringLiteral("Per 30 minuti"), 30},
                                         std::pair{QStringLiteral("Per 1 ora"), 60},
                                         std::pair{QStringLiteral("Per 4 ore"), 240}}) {
        // A plain copy for the lambda to capture: before C++20 a structured binding such as
        // `minutes` cannot be captured.
        const int m = minutes;
        menu->addAction(title, this, [this, m] { m_center.snooze(m); });
    }
    menu->addAction(QStringLiteral("Fino a domattina alle 8"), this, [this] { m_center.snoozeUntilMorning(); });
    m_snoozeMenu->setMenu(menu);
    m_notSnoozed = rowOf(this, {idle, nullptr, m_snoozeMenu});
    addRow(m_notSnoozed);
}

void SoundMainSection::sync(const SoundPrefs &prefs)
{
    m_enabled->setChecked(prefs.enabled);
    {
        // Moving the slider from code would emit valueChanged and write the rounded position back:
        // a stored 0.357 would become 0.36.
        const QSignalBlocker block(m_volume);
        if (m_volume->value() != sliderValue(prefs.volume))
            m_volume->setValue(sliderValue(prefs.volume));
    }
    // An empty optional means no silence is under way. Exactly one of the two rows is visible
    // after this, and the label is cleared when its row is hidden.
    const std::optional<QString> snooze = m_center.snoozeText();
    m_snoozed->setVisible(snooze.has_value());
    m_notSnoozed->setVisible(!snooze.has_value());
    m_snoozeText->setText(snooze.value_or(QString()));
    // With alerts off no new silence can be started from here, but "Riattiva" is not disabled by
    // this line, so one under way can still be ended.
    m_snoozeMenu->setEnabled(prefs.enabled);
}
