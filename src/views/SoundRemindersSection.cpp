/*
 * Lets the user choose a repeat interval from a fixed list and a maximum count from 1 to 20. The
 * interval's minutes travel as the combo box's item data, which the handler reads on a choice and
 * sync() searches to select the entry; an interval of 0 also disables the count.
 */
#include "views/SoundRemindersSection.h"

#include <QComboBox>
#include <QLabel>

QString repeatMaxLabel(qint64 value)
{
    return QStringLiteral("Al massimo ") + QString::number(value)
        + (value == 1 ? QStringLiteral(" volta") : QStringLiteral(" volte"));
}

SoundRemindersSection::SoundRemindersSection(SoundControls &center, QWidget *parent)
    : SoundSection(QStringLiteral("Promemoria"), QStringLiteral("remindersSection"), center, parent)
{
    auto *label = new QLabel(QStringLiteral("Ripeti se una chat ti aspetta ancora"), this);
    m_repeat = new QComboBox(this);
    m_repeat->setObjectName(QStringLiteral("repeatMinutes"));
    m_repeat->setAccessibleName(label->text());
    m_repeat->addItem(QStringLiteral("Mai"), 0);
    for (int minutes : {2, 5, 10, 15, 30})
        m_repeat->addItem(QStringLiteral("Ogni ") + QString::number(minutes) + QStringLiteral(" min"), minutes);
    addRow(rowOf(this, {label, nullptr, m_repeat}));
    // `activated` fires when the user picks an entry, not when code changes the index, and it also
    // fires if the same entry is picked again.
    connect(m_repeat, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const qint64 minutes = m_repeat->itemData(index).toLongLong();
        edit([minutes](SoundPrefs &p) { p.repeatMinutes = minutes; });
    });

    m_repeatMax = new SettingsStepper(QStringLiteral("repeatMax"), 1, 20, 1,
                                      [](int value) { return repeatMaxLabel(value); }, this);
    addRow(m_repeatMax);
    connect(m_repeatMax, &SettingsStepper::valueChanged, this,
            [this](int value) { edit([value](SoundPrefs &p) { p.repeatMax = value; }); });
}

void SoundRemindersSection::sync(const SoundPrefs &prefs)
{
    {
        const QSignalBlocker block(m_repeat);
        // findData() returns -1 for an interval that is not offered, such as 7. The box then shows
        // no selection and the stored value stays until the user picks one.
        m_repeat->setCurrentIndex(m_repeat->findData(int(prefs.repeatMinutes)));
    }
    m_repeatMax->setValue(int(prefs.repeatMax));
    // The count keeps its value while disabled, so it is back in use once an interval is chosen.
    m_repeatMax->setEnabled(prefs.repeatMinutes != 0);
}
