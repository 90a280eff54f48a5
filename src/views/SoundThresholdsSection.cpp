/*
 * Builds a row of steppers from a table and ties each to one field of the preferences. A user's
 * change travels through edit() to that field, while sync() carries the stored values back into
 * the steppers. The two directions meet by position in m_thresholds, so the table and the list of
 * values in sync() must keep the same order.
 */
#include "views/SoundThresholdsSection.h"

#include <algorithm>
#include <climits>

SoundThresholdsSection::SoundThresholdsSection(SoundControls &center, QWidget *parent)
    : SoundSection(QStringLiteral("Soglie e tempi"), QStringLiteral("thresholdsSection"), center, parent)
{
    struct Spec {
        const char *name;
        QString text;
        QString suffix;
        int min, max, step;
        // A pointer to member lets one lambda below write whichever field the row names.
        qint64 SoundPrefs::*field;
    };
    const Spec specs[] = {
        {"contextPct", QStringLiteral("Contesto: avvisa oltre il "), QStringLiteral("%"), 50, 99, 5, &SoundPrefs::contextPct},
        {"limitPct", QStringLiteral("Limiti del piano: avvisa oltre il "), QStringLiteral("%"), 50, 100, 5, &SoundPrefs::limitPct},
        {"settle", QStringLiteral("Stabilità: lo stato deve durare "), QStringLiteral(" s"), 0, 30, 1, &SoundPrefs::settle},
        {"cooldown", QStringLiteral("Pausa tra due avvisi uguali: "), QStringLiteral(" s"), 0, 600, 10, &SoundPrefs::cooldown},
    };
    for (const Spec &spec : specs) {
        // Copied because the table goes away with the constructor, while the lambdas that capture
        // these strings live on.
        const QString text = spec.text, suffix = spec.suffix;
        auto *stepper = new SettingsStepper(QString::fromLatin1(spec.name), spec.min, spec.max, spec.step,
                                            [text, suffix](int v) { return text + QString::number(v) + suffix; }, this);
        addRow(stepper);
        m_thresholds.append(stepper);
        const auto field = spec.field;
        connect(stepper, &SettingsStepper::valueChanged, this,
                [this, field](int value) { edit([&](SoundPrefs &p) { p.*field = value; }); });
    }
}

void SoundThresholdsSection::sync(const SoundPrefs &prefs)
{
    const qint64 values[] = {prefs.contextPct, prefs.limitPct, prefs.settle, prefs.cooldown};
    // The preferences hold 64-bit values and the stepper takes an int, so a stored 5000000000
    // becomes 2147483647 instead of wrapping round.
    for (int i = 0; i < m_thresholds.size(); ++i)
        m_thresholds[i]->setValue(int(std::clamp<qint64>(values[i], INT_MIN, INT_MAX)));
}
