/*
 * Builds one row of controls per sound event and keeps it in step with the stored preferences.
 * User input goes through editEvent(), which changes one event's preferences inside the base
 * class's edit(). In the other direction, sync() writes the preferences into the controls,
 * blocking signals where a programmatic change would otherwise count as an edit. The sound pickers
 * are filled during sync(), not at construction, and are refilled when the custom files change.
 */
#include "views/SoundEventsSection.h"

#include "alerts/SoundCatalog.h"
#include "alerts/Tones.h"
#include "views/SettingsHost.h"
#include "views/SettingsTexts.h"
#include "views/SoundSymbols.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Marks a picker's entry for a sound that is not on offer, shown only while it is chosen.
constexpr int kExtraRole = Qt::UserRole + 1;

} // namespace

// Kinds of entry are told apart by which fields are empty: a title without an id is a group
// header, both empty is a separator, and an id makes a real choice. The custom file "ding.wav"
// gives the header "Tuoi" and then the choice "ding.wav" with the id "file:ding.wav".
QList<SoundChoice> soundChoices(const QStringList &systemSounds, const QStringList &customFiles)
{
    QList<SoundChoice> choices;
    choices.append({QStringLiteral("Toni"), QString()});
    for (const Tones::Entry &tone : Tones::all())
        choices.append({tone.name, tone.id});
    choices.append({platformText(SettingsTexts::systemSoundsGroup), QString()});
    for (const QString &name : systemSounds)
        choices.append({name, QStringLiteral("system:") + name});
    if (!customFiles.isEmpty()) {
        choices.append({QStringLiteral("Tuoi"), QString()});
        for (const QString &name : customFiles)
            choices.append({name, QStringLiteral("file:") + name});
    }
    // The voice stands on its own, under no header.
    choices.append({QString(), QString()});
    choices.append({QStringLiteral("Voce"), QStringLiteral("voice")});
    return choices;
}

SoundEventsSection::SoundEventsSection(SoundControls &center, std::function<void()> openNotificationSettings,
                                       QWidget *parent)
    : SoundSection(QStringLiteral("Eventi"), QStringLiteral("eventsSection"), center, parent)
    , m_openNotificationSettings(std::move(openNotificationSettings))
{
    rows()->setSpacing(4);
    for (SoundEvent e : SoundEvents::allCases()) {
        // The row is stored by value, but its members are pointers to widgets owned by the box, so
        // the copy drives the same controls.
        m_events.append(buildEventRow(e));
        addRow(m_events.last().box);
    }
    setFooter(QStringLiteral("Se cambiano più chat insieme suona una volta sola, l'evento più urgente."));
}

// The event's preferences are copied, changed and put back whole, so a control that sets one field
// keeps the others as they are stored at that moment.
void SoundEventsSection::editEvent(SoundEvent e, const std::function<void(EventPrefs &)> &change)
{
    edit([&](SoundPrefs &prefs) {
        EventPrefs p = prefs.event(e);
        change(p);
        prefs.setEvent(e, p);
    });
}

// Creates and connects the controls without giving them values; the picker stays empty until
// syncEvent() runs. The event's raw value ends the object names, so the same control can be found
// separately for each event.
SoundEventsSection::EventRow SoundEventsSection::buildEventRow(SoundEvent e)
{
    const QString raw = SoundEvents::rawValue(e);
    EventRow row;
    row.event = e;
    row.box = new QWidget(this);
    row.box->setObjectName(QStringLiteral("event_") + raw);
    auto *stack = new QVBoxLayout(row.box);
    stack->setContentsMargins(0, 2, 0, 2);
    stack->setSpacing(6);

    auto *texts = new QWidget(row.box);
    auto *textStack = new QVBoxLayout(texts);
    textStack->setContentsMargins(0, 0, 0, 0);
    textStack->setSpacing(1);
    auto *title = new QLabel(SoundEvents::title(e), texts);
    QLabel *detail = makeNote(SoundEvents::detail(e), "secondary", texts);
    detail->setFont(captionFont());
    textStack->addWidget(title);
    textStack->addWidget(detail);

    row.sound = new QComboBox(row.box);
    row.sound->setObjectName(QStringLiteral("sound_") + raw);
    row.sound->setAccessibleName(QStringLiteral("Suono: ") + SoundEvents::title(e));
    row.sound->setFixedWidth(150);
    row.play = symbolButton(SoundSymbol::Play, QStringLiteral("Prova"), row.box);
    row.play->setObjectName(QStringLiteral("preview_") + raw);
    row.on = new SwitchButton(row.box);
    row.on->setSmall(true);
    row.on->setObjectName(QStringLiteral("on_") + raw);
    row.on->setAccessibleName(SoundEvents::title(e));

    auto *top = new QWidget(row.box);
    auto *topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(8);
    topLayout->addWidget(texts, 1);
    topLayout->addSpacing(6);
    topLayout->addWidget(row.sound);
    topLayout->addWidget(row.play);
    topLayout->addWidget(row.on);
    stack->addWidget(top);

    row.details = new QWidget(row.box);
    auto *details = new QVBoxLayout(row.details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(6);
    row.volume = volumeSlider(row.details);
    row.volume->setObjectName(QStringLiteral("volume_") + raw);
    row.volume->setAccessibleName(QStringLiteral("Volume: ") + SoundEvents::title(e));
    row.volume->setMinimumWidth(120);
    row.volume->setMaximumWidth(150);
    row.banner = new QCheckBox(platformText(SettingsTexts::bannerCheckbox), row.details);
    row.banner->setObjectName(QStringLiteral("banner_") + raw);
    details->addWidget(rowOf(row.details, {new SymbolView(SoundSymbol::SpeakerWave1, 12, row.details), row.volume,
                                           nullptr, row.banner}));

    QLabel *deniedText = makeNote(platformText(SettingsTexts::bannersDenied), "orange", row.details);
    deniedText->setWordWrap(false);
    auto *openSettings = new QPushButton(QStringLiteral("Apri Notifiche"), row.details);
    openSettings->setObjectName(QStringLiteral("openNotifications_") + raw);
    openSettings->setFlat(true);
    openSettings->setFont(footnoteFont());
    openSettings->setCursor(Qt::PointingHandCursor);
    openSettings->setProperty("tone", QByteArray("link"));
    // Hidden explicitly when there is no callback, the button stays hidden even when syncEvent()
    // shows the row around it.
    openSettings->setVisible(bool(m_openNotificationSettings));
    row.denied = rowOf(row.details, {deniedText, openSettings, nullptr}, 6);
    row.denied->setObjectName(QStringLiteral("bannersDenied_") + raw);
    details->addWidget(row.denied);

    row.phrase = new QLineEdit(row.details);
    row.phrase->setObjectName(QStringLiteral("phrase_") + raw);
    row.phrase->setAccessibleName(QStringLiteral("Frase"));
    row.phrase->setPlaceholderText(SoundEvents::defaultVoice(e));
    auto *phraseLabel = new QLabel(QStringLiteral("Frase"), row.details);
    QWidget *phraseRow = rowOf(row.details, {phraseLabel, row.phrase});
    phraseRow->setObjectName(QStringLiteral("phraseRow_") + raw);
    details->addWidget(phraseRow);
    stack->addWidget(row.details);

    // The activated signal comes from the user's choice, not from setCurrentIndex(). The combo
    // pointer is captured rather than the row, which is a local that ends with this method. An
    // empty id belongs to a header and is ignored.
    connect(row.sound, qOverload<int>(&QComboBox::activated), this, [this, e, combo = row.sound](int index) {
        const QString id = combo->itemData(index).toString();
        if (!id.isEmpty())
            editEvent(e, [&](EventPrefs &p) { p.sound = id; });
    });
    connect(row.play, &QToolButton::clicked, this, [this, e] { m_center.preview(e); });
    // This signal also fires when code changes the state, which is why syncEvent() blocks it
    // before calling setChecked().
    connect(row.on, &QCheckBox::toggled, this, [this, e](bool on) { editEvent(e, [on](EventPrefs &p) { p.on = on; }); });
    // The slider counts in hundredths: position 65 is stored as 0.65.
    connect(row.volume, &QSlider::valueChanged, this,
            [this, e](int value) { editEvent(e, [value](EventPrefs &p) { p.volume = value / 100.0; }); });
    connect(row.banner, &QCheckBox::toggled, this, [this, e](bool on) {
        editEvent(e, [on](EventPrefs &p) { p.banner = on; });
        // The system is asked about banners when the user first wants one and the status is still
        // unknown; a status already decided is not asked for again.
        if (on && m_center.bannerStatus() == QLatin1String("unknown"))
            m_center.requestBanners();
    });
    connect(openSettings, &QPushButton::clicked, this, [this] {
        if (m_openNotificationSettings)
            m_openNotificationSettings();
    });
    // textEdited is not emitted by setText(), so syncEvent() can fill the field without a signal
    // blocker.
    connect(row.phrase, &QLineEdit::textEdited, this,
            [this, e](const QString &text) { editEvent(e, [&](EventPrefs &p) { p.voice = text; }); });
    return row;
}

void SoundEventsSection::fillSoundPicker(EventRow &row)
{
    const QStringList custom = m_center.customFiles();
    // An empty picker must be filled even when there are no custom files, since builtFor would
    // then already match. System sounds are read again only on a refill, so a change in them alone
    // does not cause one.
    if (row.sound->count() > 0 && row.builtFor == custom)
        return;
    row.builtFor = custom;
    const QSignalBlocker block(row.sound);
    row.sound->clear();
    auto *model = qobject_cast<QStandardItemModel *>(row.sound->model());
    for (const SoundChoice &choice : soundChoices(m_center.systemSounds(), custom)) {
        // A separator takes a place in the combo box but must not also be added as a blank item.
        if (choice.id.isEmpty() && choice.title.isEmpty()) {
            row.sound->insertSeparator(row.sound->count());
            continue;
        }
        row.sound->addItem(choice.title, choice.id);
        if (choice.id.isEmpty() && model) {
            // A group header: shown, never chosen.
            QStandardItem *item = model->item(row.sound->count() - 1);
            item->setFlags(Qt::NoItemFlags);
            QFont f = item->font();
            f.setWeight(QFont::DemiBold);
            f.setPointSizeF(f.pointSizeF() * 0.85);
            item->setFont(f);
        } else if (model) {
            // Indents the visible text under its header. The id is kept in the item's data, so
            // lookups and stored preferences never see the spaces.
            model->item(row.sound->count() - 1)->setText(QStringLiteral("  ") + choice.title);
        }
    }
}

void SoundEventsSection::sync(const SoundPrefs &prefs)
{
    for (EventRow &row : m_events)
        syncEvent(row, prefs);
}

void SoundEventsSection::syncEvent(EventRow &row, const SoundPrefs &prefs)
{
    const EventPrefs p = prefs.event(row.event);
    // This has to come before the selection below, because a refill clears the list along with any
    // extra entry and the current index.
    fillSoundPicker(row);
    {
        const QSignalBlocker block(row.sound);
        // A sound that is not on offer (a desktop sound this system lacks, a file removed outside
        // the app) is still shown by name, after the others, rather than as a blank.
        for (int i = row.sound->count() - 1; i >= 0; --i) {
            // Drops an extra entry once another sound is chosen. The loop runs backwards so that a
            // removal does not shift the entries still to be checked.
            if (row.sound->itemData(i, kExtraRole).toBool() && row.sound->itemData(i).toString() != p.sound)
                row.sound->removeItem(i);
        }
        int index = row.sound->findData(p.sound);
        // If "file:old.wav" is stored but no longer listed, it is added at the end, marked as
        // extra and selected. After the user picks a tone, the next sync removes it.
        if (index < 0 && !p.sound.isEmpty()) {
            row.sound->addItem(QStringLiteral("  ") + SoundCatalog::soundName(p.sound), p.sound);
            index = row.sound->count() - 1;
            row.sound->setItemData(index, true, kExtraRole);
        }
        row.sound->setCurrentIndex(index);
    }
    {
        const QSignalBlocker block(row.on);
        row.on->setChecked(p.on);
    }
    // A banner can be wanted with the sound off, so either one keeps the details open; the volume
    // is then disabled below.
    row.details->setVisible(p.on || p.banner);
    {
        const QSignalBlocker block(row.volume);
        // The comparison is made on the slider's own scale, so a sync that follows the user's drag
        // does not move the handle again.
        if (row.volume->value() != sliderValue(p.volume))
            row.volume->setValue(sliderValue(p.volume));
    }
    row.volume->setEnabled(p.on);
    {
        const QSignalBlocker block(row.banner);
        row.banner->setChecked(p.banner);
    }
    // The warning needs both a wanted banner and a refusal by the system; a refusal alone shows
    // nothing.
    row.denied->setVisible(p.banner && m_center.bannerStatus() == QLatin1String("denied"));
    // The phrase is shown when the event is on and its sound is the voice. Hiding it leaves the
    // stored text alone, so it returns when the voice is chosen again.
    const bool phrase = p.on && p.sound == QLatin1String("voice");
    row.phrase->parentWidget()->setVisible(phrase);
    row.phrase->setVisible(phrase);
    // Setting the text moves the cursor to the end, so an unchanged phrase is left alone while the
    // user types in the middle of it.
    if (row.phrase->text() != p.voice)
        row.phrase->setText(p.voice);
}
