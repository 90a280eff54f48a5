/*
 * Lays out one row of buttons that act on the preferences as they are at the moment of the click.
 * A preset button changes a copy through edit(), whereas the reset button bypasses edit() and
 * starts from a default-constructed SoundPrefs.
 */
#include "views/SoundPresetsSection.h"

#include "views/SettingsHost.h"

#include <QLabel>
#include <QPushButton>

SoundPresetsSection::SoundPresetsSection(SoundControls &center, QWidget *parent)
    : SoundSection(QStringLiteral("Profili"), QStringLiteral("presetsSection"), center, parent)
{
    auto makePreset = [&](const QString &title, const QString &preset, const QString &name) {
        auto *b = new QPushButton(title, this);
        b->setObjectName(name);
        // `preset` is copied into the click handler because makePreset's argument is gone by then;
        // `p` and the inner capture live only during edit().
        connect(b, &QPushButton::clicked, this, [this, preset] { edit([&](SoundPrefs &p) { p.applyPreset(preset); }); });
        return b;
    };
    auto *reset = new QPushButton(QStringLiteral("Ripristina tutto"), this);
    reset->setObjectName(QStringLiteral("resetAll"));
    connect(reset, &QPushButton::clicked, this, [this] {
        // Must be read before the first setPrefs(), which replaces it with the default. The second
        // call hands over the same defaults with this value put back, so the final preferences
        // differ from the defaults in snoozeUntil alone.
        const double kept = m_center.prefs().snoozeUntil;
        SoundPrefs defaults;
        m_center.setPrefs(defaults);
        defaults.snoozeUntil = kept;
        m_center.setPrefs(defaults);
    });
    addRow(rowOf(this, {makePreset(QStringLiteral("Solo urgenze"), SoundPresets::urgent(), QStringLiteral("presetUrgent")),
                        makePreset(QStringLiteral("Discreto"), SoundPresets::quiet(), QStringLiteral("presetQuiet")),
                        makePreset(QStringLiteral("Completo"), SoundPresets::all(), QStringLiteral("presetAll")),
                        nullptr, reset}));
    addRow(makeNote(QStringLiteral("I profili scelgono quali eventi suonano; i suoni scelti restano.")));
}
