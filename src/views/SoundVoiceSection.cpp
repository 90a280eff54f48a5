/*
 * Lets the user pick a voice from a combo box and stores the id of the one picked. fillVoices()
 * rebuilds the list at construction and again at each voicesChanged, while sync() just moves the
 * selection. Both mute the box while they work, and the preference is written from activated,
 * which Qt sends for the user's own choice, so a refresh never writes back.
 */
#include "views/SoundVoiceSection.h"

#include "views/SettingsHost.h"

#include <QComboBox>
#include <QLabel>
#include <QStandardItemModel>

SoundVoiceSection::SoundVoiceSection(SoundControls &center, QWidget *parent)
    : SoundSection(QStringLiteral("Voce"), QStringLiteral("voiceSection"), center, parent)
{
    m_voice = new QComboBox(this);
    m_voice->setObjectName(QStringLiteral("voiceId"));
    m_voice->setAccessibleName(QStringLiteral("Voce"));
    m_voice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the size policy above, the width hint follows these 18 characters and not the longest
    // voice name.
    m_voice->setMinimumContentsLength(18);
    m_voice->setMaxVisibleItems(20);
    fillVoices();
    // The speech engine starts in the background: its voices arrive after the window shows.
    connect(&m_center, &SoundControls::voicesChanged, this, &SoundVoiceSection::fillVoices);
    addRow(rowOf(this, {new QLabel(QStringLiteral("Voce"), this), nullptr, m_voice}));
    connect(m_voice, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QString id = m_voice->itemData(index).toString();
        edit([&](SoundPrefs &p) { p.voiceId = id; });
    });
    addRow(makeNote(QStringLiteral("Scegli «Voce» come suono di un evento per sentire la frase. Nelle frasi "
                                   "{titolo}, {progetto} e {valore} diventano il titolo della chat, il "
                                   "progetto e la percentuale.")));
}

void SoundVoiceSection::fillVoices()
{
    const QString chosen = m_center.prefs().voiceId;
    // Refilled in one reset rather than thousands of single inserts.
    auto *model = qobject_cast<QStandardItemModel *>(m_voice->model());
    // These items have no owner until appendColumn() hands them to the model.
    QList<QStandardItem *> items;
    auto add = [&items](const QString &title, const QString &id) {
        auto *item = new QStandardItem(title);
        item->setData(id, Qt::UserRole);
        items.append(item);
    };
    add(QStringLiteral("Predefinita di sistema"), QString());
    // The default entry has an empty id, so an empty choice is already in the list.
    bool chosenListed = chosen.isEmpty();
    for (const VoiceChoice &voice : m_center.voices()) {
        add(voice.name + QStringLiteral(" (") + voice.language + QStringLiteral(")"), voice.id);
        chosenListed = chosenListed || voice.id == chosen;
    }
    // The voice in use shows even before the engine has listed it (or once it is gone).
    if (!chosenListed)
        add(chosen, chosen);
    // Clearing and refilling the model moves the current index; the blocker keeps the box from
    // announcing that. The model's own signals still reach the box, which needs them to follow the
    // new rows.
    const QSignalBlocker block(m_voice);
    model->clear();
    model->appendColumn(items);
    // Always finds a row, since a chosen id that no voice matched was added above.
    m_voice->setCurrentIndex(m_voice->findData(chosen));
}

void SoundVoiceSection::sync(const SoundPrefs &prefs)
{
    const QSignalBlocker block(m_voice);
    // Searches the list as last filled; an id that is not in it gives -1, which leaves nothing
    // selected.
    m_voice->setCurrentIndex(m_voice->findData(prefs.voiceId));
}
