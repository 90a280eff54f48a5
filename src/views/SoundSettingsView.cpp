#include "views/SoundSettingsView.h"

#include "alerts/SoundCatalog.h"
#include "alerts/Tones.h"
#include "model/Model.h"
#include "views/Color.h"
#include "views/SettingsTexts.h"
#include "views/SoundSymbols.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStandardItemModel>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// --- Rules ------------------------------------------------------------------------------------

QTime timeFromMinutes(qint64 minutes, const QTime &fallback)
{
    if (minutes < 0 || minutes >= 24 * 60)
        return fallback;
    return QTime(int(minutes / 60), int(minutes % 60), 0);
}

qint64 minutesFromTime(const QTime &time)
{
    if (!time.isValid())
        return 0;
    return qint64(time.hour()) * 60 + time.minute();
}

QStringList projectChoices(const Rows &rows, const QStringList &stored)
{
    QStringList names;
    for (const Row &row : rows)
        names.append(row.project);
    names.append(stored);
    names.removeAll(QString());
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names;
}

QString repeatMaxLabel(qint64 value)
{
    return QStringLiteral("Al massimo ") + QString::number(value)
        + (value == 1 ? QStringLiteral(" volta") : QStringLiteral(" volte"));
}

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

namespace {

QWidget *rowOf(QWidget *parent, std::initializer_list<QWidget *> widgets, int spacing = 8)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *widget : widgets) {
        if (widget)
            layout->addWidget(widget);
        else
            layout->addStretch(1);
    }
    return row;
}

QToolButton *symbolButton(SoundSymbol symbol, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setProperty("symbol", int(symbol));
    button->setIconSize(QSize(12, 12));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QSlider *volumeSlider(QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    return slider;
}

// Empties a list of rows. A row may be going away from inside its own button's signal (the
// box just unticked, the file just deleted), so it is hidden now and deleted later.
void clearRows(QLayout *list)
{
    while (QLayoutItem *item = list->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->setObjectName(QString());
            for (QWidget *child : widget->findChildren<QWidget *>())
                child->setObjectName(QString());
            widget->deleteLater();
        }
        delete item;
    }
}

constexpr int kExtraRole = Qt::UserRole + 1;

int sliderValue(double volume)
{
    return int(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
}

} // namespace

// --- The window -------------------------------------------------------------------------------

SoundSettingsView::SoundSettingsView(SoundSettingsDeps deps, QWidget *parent)
    : SettingsWindow(QStringLiteral("soundSettingsView"), QStringLiteral("Suoni"), QStringLiteral("soundsScroll"),
                     deps.settings, deps.dark, parent)
    , m_deps(std::move(deps))
    , m_center(*m_deps.center)
{
    Q_ASSERT(m_deps.center);
    setWindowFlags(Qt::Window);
    resize(kWidth, kHeight);
    setMinimumSize(kMinWidth, kMinHeight);

    QWidget *content = this->content();
    QVBoxLayout *column = this->column();
    column->addWidget(buildMain());
    m_eventsSection = buildEvents();
    column->addWidget(m_eventsSection);

    // "Profili" to "Soglie e tempi": one group, off while alerts are off.
    m_group = new QWidget(content);
    m_group->setObjectName(QStringLiteral("soundsGroup"));
    auto *group = new QVBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(18);
    for (QWidget *section : {buildPresets(), buildReminders(), buildQuiet(), buildFilters(), buildVoice(),
                             buildCustom(), buildThresholds()})
        group->addWidget(section);
    column->addWidget(m_group);
    finishColumn();

    connect(&m_center, &SoundControls::changed, this, &SoundSettingsView::sync);
    if (m_deps.model)
        connect(m_deps.model, &Model::rowsChanged, this, &SoundSettingsView::sync);
    sync();
    syncAppearance();
}

void SoundSettingsView::edit(const std::function<void(SoundPrefs &)> &change)
{
    SoundPrefs prefs = m_center.prefs();
    change(prefs);
    m_center.setPrefs(prefs);
}

void SoundSettingsView::editEvent(SoundEvent e, const std::function<void(EventPrefs &)> &change)
{
    edit([&](SoundPrefs &prefs) {
        EventPrefs p = prefs.event(e);
        change(p);
        prefs.setEvent(e, p);
    });
}

// --- Sections ---------------------------------------------------------------------------------

QWidget *SoundSettingsView::buildMain()
{
    auto *section = new SettingsSection(QStringLiteral("Suoni"), QStringLiteral("mainSection"));
    m_enabled = new SwitchRow(QStringLiteral("Avvisi sonori quando cambia lo stato di una chat"),
                              QStringLiteral("enabled"), section);
    section->addRow(m_enabled);
    connect(m_enabled->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.enabled = on; }); });

    m_volume = volumeSlider(section);
    m_volume->setObjectName(QStringLiteral("volume"));
    m_volume->setAccessibleName(QStringLiteral("Volume generale"));
    QWidget *volumeRow = rowOf(section, {new SymbolView(SoundSymbol::Speaker, 14, section), m_volume,
                                         new SymbolView(SoundSymbol::SpeakerWave3, 16, section)});
    volumeRow->setToolTip(QStringLiteral("Volume generale"));
    section->addRow(volumeRow);
    connect(m_volume, &QSlider::valueChanged, this,
            [this](int value) { edit([value](SoundPrefs &p) { p.volume = value / 100.0; }); });

    // The snooze row: the silence under way, or the menu to start one.
    m_snoozeText = new QLabel(section);
    m_snoozeText->setObjectName(QStringLiteral("snoozeText"));
    auto *wake = new QPushButton(QStringLiteral("Riattiva"), section);
    wake->setObjectName(QStringLiteral("unsnooze"));
    m_snoozed = rowOf(section, {new SymbolView(SoundSymbol::Moon, 14, section), m_snoozeText, nullptr, wake});
    section->addRow(m_snoozed);
    connect(wake, &QPushButton::clicked, this, [this] { m_center.unsnooze(); });

    QLabel *idle = new QLabel(QStringLiteral("Silenzia per un po'"), section);
    idle->setProperty("tone", QByteArray("secondary"));
    m_snoozeMenu = new QPushButton(QStringLiteral("Silenzia"), section);
    m_snoozeMenu->setObjectName(QStringLiteral("snoozeMenu"));
    m_snoozeMenu->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *menu = new QMenu(m_snoozeMenu);
    menu->setObjectName(QStringLiteral("snoozeItems"));
    for (const auto &[title, minutes] : {std::pair{QStringLiteral("Per 30 minuti"), 30},
                                         std::pair{QStringLiteral("Per 1 ora"), 60},
                                         std::pair{QStringLiteral("Per 4 ore"), 240}}) {
        const int m = minutes;
        menu->addAction(title, this, [this, m] { m_center.snooze(m); });
    }
    menu->addAction(QStringLiteral("Fino a domattina alle 8"), this, [this] { m_center.snoozeUntilMorning(); });
    m_snoozeMenu->setMenu(menu);
    m_notSnoozed = rowOf(section, {idle, nullptr, m_snoozeMenu});
    section->addRow(m_notSnoozed);
    return section;
}

QWidget *SoundSettingsView::buildEvents()
{
    auto *section = new SettingsSection(QStringLiteral("Eventi"), QStringLiteral("eventsSection"));
    section->rows()->setSpacing(4);
    for (SoundEvent e : SoundEvents::allCases()) {
        m_events.append(buildEventRow(e, section));
        section->addRow(m_events.last().box);
    }
    section->setFooter(QStringLiteral("Se cambiano più chat insieme suona una volta sola, l'evento più urgente."));
    return section;
}

SoundSettingsView::EventRow SoundSettingsView::buildEventRow(SoundEvent e, QWidget *parent)
{
    const QString raw = SoundEvents::rawValue(e);
    EventRow row;
    row.event = e;
    row.box = new QWidget(parent);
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
    openSettings->setVisible(bool(m_deps.openNotificationSettings));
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

    connect(row.sound, qOverload<int>(&QComboBox::activated), this, [this, e, combo = row.sound](int index) {
        const QString id = combo->itemData(index).toString();
        if (!id.isEmpty())
            editEvent(e, [&](EventPrefs &p) { p.sound = id; });
    });
    connect(row.play, &QToolButton::clicked, this, [this, e] { m_center.preview(e); });
    connect(row.on, &QCheckBox::toggled, this, [this, e](bool on) { editEvent(e, [on](EventPrefs &p) { p.on = on; }); });
    connect(row.volume, &QSlider::valueChanged, this,
            [this, e](int value) { editEvent(e, [value](EventPrefs &p) { p.volume = value / 100.0; }); });
    connect(row.banner, &QCheckBox::toggled, this, [this, e](bool on) {
        editEvent(e, [on](EventPrefs &p) { p.banner = on; });
        if (on && m_center.bannerStatus() == QLatin1String("unknown"))
            m_center.requestBanners();
    });
    connect(openSettings, &QPushButton::clicked, this, [this] {
        if (m_deps.openNotificationSettings)
            m_deps.openNotificationSettings();
    });
    connect(row.phrase, &QLineEdit::textEdited, this,
            [this, e](const QString &text) { editEvent(e, [&](EventPrefs &p) { p.voice = text; }); });
    return row;
}

void SoundSettingsView::fillSoundPicker(EventRow &row)
{
    const QStringList custom = m_center.customFiles();
    if (row.sound->count() > 0 && row.builtFor == custom)
        return;
    row.builtFor = custom;
    const QSignalBlocker block(row.sound);
    row.sound->clear();
    auto *model = qobject_cast<QStandardItemModel *>(row.sound->model());
    for (const SoundChoice &choice : soundChoices(m_center.systemSounds(), custom)) {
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
            model->item(row.sound->count() - 1)->setText(QStringLiteral("  ") + choice.title);
        }
    }
}

QWidget *SoundSettingsView::buildPresets()
{
    auto *section = new SettingsSection(QStringLiteral("Profili"), QStringLiteral("presetsSection"));
    auto makePreset = [&](const QString &title, const QString &preset, const QString &name) {
        auto *b = new QPushButton(title, section);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, preset] { edit([&](SoundPrefs &p) { p.applyPreset(preset); }); });
        return b;
    };
    auto *reset = new QPushButton(QStringLiteral("Ripristina tutto"), section);
    reset->setObjectName(QStringLiteral("resetAll"));
    connect(reset, &QPushButton::clicked, this, [this] {
        const double kept = m_center.prefs().snoozeUntil;
        SoundPrefs defaults;
        m_center.setPrefs(defaults);
        defaults.snoozeUntil = kept;
        m_center.setPrefs(defaults);
    });
    section->addRow(rowOf(section, {makePreset(QStringLiteral("Solo urgenze"), SoundPresets::urgent(), QStringLiteral("presetUrgent")),
                                    makePreset(QStringLiteral("Discreto"), SoundPresets::quiet(), QStringLiteral("presetQuiet")),
                                    makePreset(QStringLiteral("Completo"), SoundPresets::all(), QStringLiteral("presetAll")),
                                    nullptr, reset}));
    section->addRow(makeNote(QStringLiteral("I profili scelgono quali eventi suonano; i suoni scelti restano.")));
    return section;
}

QWidget *SoundSettingsView::buildReminders()
{
    auto *section = new SettingsSection(QStringLiteral("Promemoria"), QStringLiteral("remindersSection"));
    auto *label = new QLabel(QStringLiteral("Ripeti se una chat ti aspetta ancora"), section);
    m_repeat = new QComboBox(section);
    m_repeat->setObjectName(QStringLiteral("repeatMinutes"));
    m_repeat->setAccessibleName(label->text());
    m_repeat->addItem(QStringLiteral("Mai"), 0);
    for (int minutes : {2, 5, 10, 15, 30})
        m_repeat->addItem(QStringLiteral("Ogni ") + QString::number(minutes) + QStringLiteral(" min"), minutes);
    section->addRow(rowOf(section, {label, nullptr, m_repeat}));
    connect(m_repeat, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const qint64 minutes = m_repeat->itemData(index).toLongLong();
        edit([minutes](SoundPrefs &p) { p.repeatMinutes = minutes; });
    });

    m_repeatMax = new SettingsStepper(QStringLiteral("repeatMax"), 1, 20, 1,
                                      [](int value) { return repeatMaxLabel(value); }, section);
    section->addRow(m_repeatMax);
    connect(m_repeatMax, &SettingsStepper::valueChanged, this,
            [this](int value) { edit([value](SoundPrefs &p) { p.repeatMax = value; }); });
    return section;
}

QWidget *SoundSettingsView::buildQuiet()
{
    auto *section = new SettingsSection(QStringLiteral("Quando tacere"), QStringLiteral("quietSection"));
    m_quietOn = new SwitchRow(QStringLiteral("Orari silenziosi"), QStringLiteral("quietOn"), section);
    section->addRow(m_quietOn);
    connect(m_quietOn->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.quietOn = on; }); });

    m_quietTimes = new QWidget(section);
    m_quietTimes->setObjectName(QStringLiteral("quietTimes"));
    auto *times = new QVBoxLayout(m_quietTimes);
    times->setContentsMargins(0, 0, 0, 0);
    times->setSpacing(6);
    auto makeTime = [&](const QString &name, const QString &accessible) {
        auto *edit = new QTimeEdit(m_quietTimes);
        edit->setObjectName(name);
        edit->setAccessibleName(accessible);
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        edit->setWrapping(true);
        return edit;
    };
    m_quietFrom = makeTime(QStringLiteral("quietFrom"), QStringLiteral("Dalle"));
    m_quietTo = makeTime(QStringLiteral("quietTo"), QStringLiteral("alle"));
    times->addWidget(rowOf(m_quietTimes, {new QLabel(QStringLiteral("Dalle"), m_quietTimes), m_quietFrom,
                                          new QLabel(QStringLiteral("alle"), m_quietTimes), m_quietTo, nullptr}));
    times->addWidget(makeNote(QStringLiteral("In questi orari i banner compaiono lo stesso, senza suono."), "secondary",
                              m_quietTimes));
    section->addRow(m_quietTimes);
    connect(m_quietFrom, &QTimeEdit::timeChanged, this,
            [this](const QTime &t) { edit([&](SoundPrefs &p) { p.quietFrom = minutesFromTime(t); }); });
    connect(m_quietTo, &QTimeEdit::timeChanged, this,
            [this](const QTime &t) { edit([&](SoundPrefs &p) { p.quietTo = minutesFromTime(t); }); });

    m_muteClaude = new SwitchRow(QStringLiteral("Silenzia mentre usi l'app Claude (in primo piano)"),
                                 QStringLiteral("muteWhenClaudeFront"), section);
    section->addRow(m_muteClaude);
    connect(m_muteClaude->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.muteWhenClaudeFront = on; }); });

    m_skipInFront = new SwitchRow(QStringLiteral("Non avvisare per la chat che stai guardando"),
                                  QStringLiteral("skipChatInFront"), section);
    section->addRow(m_skipInFront);
    connect(m_skipInFront->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.skipChatInFront = on; }); });
    return section;
}

QWidget *SoundSettingsView::buildFilters()
{
    auto *section = new SettingsSection(QStringLiteral("Filtri"), QStringLiteral("filtersSection"));
    m_terminal = new SwitchRow(QStringLiteral("Anche le chat avviate da terminale o IDE"),
                               QStringLiteral("terminalChats"), section);
    section->addRow(m_terminal);
    connect(m_terminal->button(), &QCheckBox::toggled, this,
            [this](bool on) { edit([on](SoundPrefs &p) { p.terminalChats = on; }); });

    m_projectMode = new SettingsSegments(QStringLiteral("projectMode"),
                                         {{QStringLiteral("Tutti"), QStringLiteral("all")},
                                          {QStringLiteral("Tutti tranne…"), QStringLiteral("except")},
                                          {QStringLiteral("Solo…"), QStringLiteral("only")}},
                                         section);
    m_projectMode->setAccessibleName(QStringLiteral("Progetti"));
    auto *modeRow = rowOf(section, {new QLabel(QStringLiteral("Progetti"), section), m_projectMode});
    static_cast<QHBoxLayout *>(modeRow->layout())->setStretch(1, 1);
    section->addRow(modeRow);
    connect(m_projectMode, &SettingsSegments::chosen, this,
            [this](const QString &mode) { edit([&](SoundPrefs &p) { p.projectMode = mode; }); });

    m_projectList = new QWidget(section);
    m_projectList->setObjectName(QStringLiteral("projectList"));
    auto *list = new QVBoxLayout(m_projectList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    section->addRow(m_projectList);
    m_noProjects = makeNote(QStringLiteral("Nessun progetto ancora: compaiono qui quando hai chat aperte."), "secondary",
                            section);
    m_noProjects->setObjectName(QStringLiteral("noProjects"));
    section->addRow(m_noProjects);
    m_projectFootnote = makeNote(QString(), "secondary", section);
    m_projectFootnote->setObjectName(QStringLiteral("projectFootnote"));
    section->addRow(m_projectFootnote);
    return section;
}

void SoundSettingsView::fillVoices()
{
    const QString chosen = m_center.prefs().voiceId;
    // Refilled in one reset rather than thousands of single inserts.
    auto *model = qobject_cast<QStandardItemModel *>(m_voice->model());
    QList<QStandardItem *> items;
    auto add = [&items](const QString &title, const QString &id) {
        auto *item = new QStandardItem(title);
        item->setData(id, Qt::UserRole);
        items.append(item);
    };
    add(QStringLiteral("Predefinita di sistema"), QString());
    bool chosenListed = chosen.isEmpty();
    for (const VoiceChoice &voice : m_center.voices()) {
        add(voice.name + QStringLiteral(" (") + voice.language + QStringLiteral(")"), voice.id);
        chosenListed = chosenListed || voice.id == chosen;
    }
    // The voice in use shows even before the engine has listed it (or once it is gone).
    if (!chosenListed)
        add(chosen, chosen);
    const QSignalBlocker block(m_voice);
    model->clear();
    model->appendColumn(items);
    m_voice->setCurrentIndex(m_voice->findData(chosen));
}

QWidget *SoundSettingsView::buildVoice()
{
    auto *section = new SettingsSection(QStringLiteral("Voce"), QStringLiteral("voiceSection"));
    m_voice = new QComboBox(section);
    m_voice->setObjectName(QStringLiteral("voiceId"));
    m_voice->setAccessibleName(QStringLiteral("Voce"));
    m_voice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_voice->setMinimumContentsLength(18);
    m_voice->setMaxVisibleItems(20);
    fillVoices();
    // The speech engine starts in the background: its voices arrive after the window shows.
    connect(&m_center, &SoundControls::voicesChanged, this, &SoundSettingsView::fillVoices);
    section->addRow(rowOf(section, {new QLabel(QStringLiteral("Voce"), section), nullptr, m_voice}));
    connect(m_voice, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        const QString id = m_voice->itemData(index).toString();
        edit([&](SoundPrefs &p) { p.voiceId = id; });
    });
    section->addRow(makeNote(QStringLiteral("Scegli «Voce» come suono di un evento per sentire la frase. Nelle frasi "
                                            "{titolo}, {progetto} e {valore} diventano il titolo della chat, il "
                                            "progetto e la percentuale.")));
    return section;
}

QWidget *SoundSettingsView::buildCustom()
{
    auto *section = new SettingsSection(QStringLiteral("Suoni personali"), QStringLiteral("customSection"));
    m_customList = new QWidget(section);
    m_customList->setObjectName(QStringLiteral("customList"));
    auto *list = new QVBoxLayout(m_customList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    section->addRow(m_customList);
    auto *add = new QPushButton(QStringLiteral("Aggiungi un file audio…"), section);
    add->setObjectName(QStringLiteral("addSound"));
    add->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    section->addRow(add);
    connect(add, &QPushButton::clicked, this, &SoundSettingsView::chooseFiles);
    section->addRow(makeNote(QStringLiteral("aiff, wav, mp3 o m4a: il file viene copiato nella cartella di Varnel.")));
    return section;
}

QWidget *SoundSettingsView::buildThresholds()
{
    auto *section = new SettingsSection(QStringLiteral("Soglie e tempi"), QStringLiteral("thresholdsSection"));
    struct Spec {
        const char *name;
        QString text;
        QString suffix;
        int min, max, step;
        qint64 SoundPrefs::*field;
    };
    const Spec specs[] = {
        {"contextPct", QStringLiteral("Contesto: avvisa oltre il "), QStringLiteral("%"), 50, 99, 5, &SoundPrefs::contextPct},
        {"limitPct", QStringLiteral("Limiti del piano: avvisa oltre il "), QStringLiteral("%"), 50, 100, 5, &SoundPrefs::limitPct},
        {"settle", QStringLiteral("Stabilità: lo stato deve durare "), QStringLiteral(" s"), 0, 30, 1, &SoundPrefs::settle},
        {"cooldown", QStringLiteral("Pausa tra due avvisi uguali: "), QStringLiteral(" s"), 0, 600, 10, &SoundPrefs::cooldown},
    };
    for (const Spec &spec : specs) {
        const QString text = spec.text, suffix = spec.suffix;
        auto *stepper = new SettingsStepper(QString::fromLatin1(spec.name), spec.min, spec.max, spec.step,
                                            [text, suffix](int v) { return text + QString::number(v) + suffix; }, section);
        section->addRow(stepper);
        m_thresholds.append(stepper);
        const auto field = spec.field;
        connect(stepper, &SettingsStepper::valueChanged, this,
                [this, field](int value) { edit([&](SoundPrefs &p) { p.*field = value; }); });
    }
    return section;
}

// --- Reading the preferences ------------------------------------------------------------------

void SoundSettingsView::sync()
{
    const SoundPrefs prefs = m_center.prefs();

    m_enabled->setChecked(prefs.enabled);
    {
        const QSignalBlocker block(m_volume);
        if (m_volume->value() != sliderValue(prefs.volume))
            m_volume->setValue(sliderValue(prefs.volume));
    }
    const std::optional<QString> snooze = m_center.snoozeText();
    m_snoozed->setVisible(snooze.has_value());
    m_notSnoozed->setVisible(!snooze.has_value());
    m_snoozeText->setText(snooze.value_or(QString()));
    m_snoozeMenu->setEnabled(prefs.enabled);

    m_eventsSection->setEnabled(prefs.enabled);
    m_group->setEnabled(prefs.enabled);
    for (EventRow &row : m_events)
        syncEvent(row, prefs);

    {
        const QSignalBlocker block(m_repeat);
        m_repeat->setCurrentIndex(m_repeat->findData(int(prefs.repeatMinutes)));
    }
    m_repeatMax->setValue(int(prefs.repeatMax));
    m_repeatMax->setEnabled(prefs.repeatMinutes != 0);

    m_quietOn->setChecked(prefs.quietOn);
    m_quietTimes->setVisible(prefs.quietOn);
    {
        const QTime now = QTime::currentTime();
        const QSignalBlocker blockFrom(m_quietFrom);
        const QSignalBlocker blockTo(m_quietTo);
        if (minutesFromTime(m_quietFrom->time()) != prefs.quietFrom)
            m_quietFrom->setTime(timeFromMinutes(prefs.quietFrom, now));
        if (minutesFromTime(m_quietTo->time()) != prefs.quietTo)
            m_quietTo->setTime(timeFromMinutes(prefs.quietTo, now));
    }
    m_muteClaude->setChecked(prefs.muteWhenClaudeFront);
    m_skipInFront->setChecked(prefs.skipChatInFront);

    m_terminal->setChecked(prefs.terminalChats);
    m_projectMode->setValue(prefs.projectMode);
    syncProjects(prefs);

    {
        const QSignalBlocker block(m_voice);
        m_voice->setCurrentIndex(m_voice->findData(prefs.voiceId));
    }
    syncCustom();

    const qint64 values[] = {prefs.contextPct, prefs.limitPct, prefs.settle, prefs.cooldown};
    for (int i = 0; i < m_thresholds.size(); ++i)
        m_thresholds[i]->setValue(int(std::clamp<qint64>(values[i], INT_MIN, INT_MAX)));
}

void SoundSettingsView::syncEvent(EventRow &row, const SoundPrefs &prefs)
{
    const EventPrefs p = prefs.event(row.event);
    fillSoundPicker(row);
    {
        const QSignalBlocker block(row.sound);
        // A sound that is not on offer (a desktop sound this system lacks, a file removed outside
        // the app) is still shown by name, after the others, rather than as a blank.
        for (int i = row.sound->count() - 1; i >= 0; --i) {
            if (row.sound->itemData(i, kExtraRole).toBool() && row.sound->itemData(i).toString() != p.sound)
                row.sound->removeItem(i);
        }
        int index = row.sound->findData(p.sound);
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
    row.details->setVisible(p.on || p.banner);
    {
        const QSignalBlocker block(row.volume);
        if (row.volume->value() != sliderValue(p.volume))
            row.volume->setValue(sliderValue(p.volume));
    }
    row.volume->setEnabled(p.on);
    {
        const QSignalBlocker block(row.banner);
        row.banner->setChecked(p.banner);
    }
    row.denied->setVisible(p.banner && m_center.bannerStatus() == QLatin1String("denied"));
    const bool phrase = p.on && p.sound == QLatin1String("voice");
    row.phrase->parentWidget()->setVisible(phrase);
    row.phrase->setVisible(phrase);
    if (row.phrase->text() != p.voice)
        row.phrase->setText(p.voice);
}

void SoundSettingsView::syncProjects(const SoundPrefs &prefs)
{
    const bool filtered = prefs.projectMode != QLatin1String("all");
    const QStringList names = filtered ? projectChoices(m_deps.model ? m_deps.model->rows() : Rows{}, prefs.projects)
                                       : QStringList();
    if (names != m_projectNames) {
        m_projectNames = names;
        QLayout *list = m_projectList->layout();
        clearRows(list);
        for (const QString &name : names) {
            auto *check = new QCheckBox(name, m_projectList);
            check->setObjectName(QStringLiteral("projectCheck"));
            check->setPalette(palette());
            list->addWidget(check);
            check->show();
            connect(check, &QCheckBox::toggled, this, [this, name](bool on) {
                edit([&](SoundPrefs &p) {
                    if (on) {
                        p.projects.append(name);
                    } else {
                        p.projects.removeAll(name);
                    }
                });
            });
        }
    }
    for (QCheckBox *check : m_projectList->findChildren<QCheckBox *>(QStringLiteral("projectCheck"))) {
        const QSignalBlocker block(check);
        check->setChecked(prefs.projects.contains(check->text()));
    }
    m_projectList->setVisible(filtered && !names.isEmpty());
    m_noProjects->setVisible(filtered && names.isEmpty());
    m_projectFootnote->setVisible(filtered);
    m_projectFootnote->setText(prefs.projectMode == QLatin1String("except")
                                   ? QStringLiteral("I progetti spuntati non suonano.")
                                   : QStringLiteral("Suonano solo i progetti spuntati."));
}

void SoundSettingsView::syncCustom()
{
    const QStringList files = m_center.customFiles();
    if (m_customBuilt && files == m_customShown)
        return;
    m_customBuilt = true;
    m_customShown = files;
    QLayout *list = m_customList->layout();
    clearRows(list);
    for (const QString &name : files) {
        auto *label = new QLabel(name, m_customList);
        label->setTextFormat(Qt::PlainText);
        auto *play = symbolButton(SoundSymbol::Play, QStringLiteral("Prova"), m_customList);
        play->setObjectName(QStringLiteral("customPlay"));
        auto *trash = symbolButton(SoundSymbol::Trash,
                                   QStringLiteral("Elimina (gli eventi che lo usano tornano al suono predefinito)"),
                                   m_customList);
        trash->setObjectName(QStringLiteral("customRemove"));
        QWidget *row = rowOf(m_customList, {label, nullptr, play, trash});
        row->setObjectName(QStringLiteral("customRow"));
        row->setAccessibleName(name);
        list->addWidget(row);
        row->show();
        connect(play, &QToolButton::clicked, this, [this, name] {
            m_center.playSound(QStringLiteral("file:") + name, QStringLiteral("tone:chime"), m_center.prefs().volume);
        });
        connect(trash, &QToolButton::clicked, this, [this, name] { m_center.removeSound(name); });
    }
    m_customList->setVisible(!files.isEmpty());
    resetIcons();
}

// --- Custom sound files -----------------------------------------------------------------------

void SoundSettingsView::chooseFiles()
{
    if (m_dialog)
        return;
    auto *dialog = new QFileDialog(this, QStringLiteral("Scegli uno o più suoni (aiff, wav, mp3, m4a)"));
    m_dialog = dialog;
    dialog->setObjectName(QStringLiteral("soundFileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Audio (*.aiff *.aif *.aifc *.wav *.mp3 *.m4a)"));
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::filesSelected, this, &SoundSettingsView::importFiles);
    dialog->open();
}

void SoundSettingsView::importFiles(const QStringList &paths)
{
    QStringList failed;
    for (const QString &path : paths) {
        if (!m_center.importSound(path))
            failed.append(QFileInfo(path).fileName());
    }
    if (failed.isEmpty())
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Varnel"),
                                QStringLiteral("Non riesco a usare questi file"), QMessageBox::Ok, this);
    m_alert = box;
    box->setObjectName(QStringLiteral("importFailed"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(failed.join(QLatin1Char('\n')));
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// --- Appearance -------------------------------------------------------------------------------

void SoundSettingsView::resetIcons()
{
    const QColor primary = palette().color(QPalette::Active, QPalette::WindowText);
    for (QToolButton *button : findChildren<QToolButton *>()) {
        const QVariant symbol = button->property("symbol");
        if (symbol.isValid())
            button->setIcon(soundSymbolIcon(SoundSymbol(symbol.toInt()), primary, 12));
    }
}

void SoundSettingsView::restyle(bool)
{
    resetIcons();
}

void SoundSettingsView::aboutToShow()
{
    syncAppearance();
    m_center.refreshBannerStatus();
    m_center.reloadCustomFiles();
    sync();
}
