/*
 * Builds the main settings window as one column of sections and keeps its controls in step with
 * stored settings, the sound controls, the login item, the local service and the desktop helper.
 * The build functions create the controls and connect user actions to settings writes or to
 * optional shell callbacks. The sync functions run the other way: they read the current state and
 * put it into the controls without setting off those handlers. They use widgets made by the build
 * functions, so the constructor builds every section before its first sync. Showing or activating
 * the window reads the state again.
 */
#include "views/SettingsView.h"

#include "appearance/Theme.h"
#include "config/SettingsKeys.h"
#include "model/Model.h"
#include "platform/StoredValues.h"
#include "setup/Setup.h"
#include "views/MachinesSection.h"
#include "setup/SetupTexts.h"
#include "views/Color.h"
#include "views/PaletteCard.h"
#include "views/SettingsTexts.h"
#include "views/UpdateSection.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {


// The service's state at a glance: green while it answers, red otherwise.
class ServiceDot : public QWidget {
public:
    // Starts red, since m_online is false until syncService first calls setOnline. The fixed
    // square size makes the ellipse drawn over the whole rect a circle.
    explicit ServiceDot(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(8, 8);
    }
    void setOnline(bool online)
    {
        m_online = online;
        update();
    }
    bool online() const { return m_online; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_online ? QColor(52, 199, 89) : QColor(255, 59, 48));
        painter.drawEllipse(QRectF(rect()));
    }

private:
    bool m_online = false;
};

// Puts the widgets side by side in a new row widget; the layout reparents them to that row, so the
// row owns them whatever parent they were created with. With stretchAfterFirst the free space goes
// after the first widget: {label, combo} becomes label, gap, combo, with the combo at the right
// edge.
QWidget *hbox(QWidget *parent, std::initializer_list<QWidget *> widgets, bool stretchAfterFirst = false)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    bool first = true;
    for (QWidget *widget : widgets) {
        layout->addWidget(widget);
        if (first && stretchAfterFirst)
            layout->addStretch(1);
        first = false;
    }
    return row;
}

// The Maximum policy keeps a button from growing past its size hint, so it stays as wide as its
// text in a stretching layout. The object name also identifies the button to outside lookups.
QPushButton *button(const QString &text, const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return b;
}

} // namespace

// Reports registered hooks against expected ones: with 5 registered and 6 expected the line reads
// "Installato da Varnel · 5 hook su 6". The statusLine remark is added for the exact value
// "chained"; other values add nothing.
QString installationLine(const SetupStatus &status)
{
    QString line = QStringLiteral("Installato da Varnel · ") + QString::number(status.hooksRegistered)
        + QStringLiteral(" hook su ") + QString::number(status.hooksExpected);
    if (status.statusLine == QLatin1String("chained"))
        line += QStringLiteral(" · la tua statusLine è mantenuta");
    return line;
}

// The base class is constructed first, so it reads deps.settings and deps.actions.dark before deps
// is moved into m_deps. From then on only m_deps may be used. m_setup is initialised from m_deps,
// so m_deps must be declared before it in the class; without a Setup in the dependencies the
// shared one is used.
SettingsView::SettingsView(SettingsViewDeps deps, QWidget *parent)
    : SettingsWindow(QStringLiteral("settingsView"), QStringLiteral("Impostazioni"), QStringLiteral("settingsScroll"),
                     deps.settings, deps.actions.dark, parent)
    , m_deps(std::move(deps))
    , m_setup(m_deps.setup ? *m_deps.setup : Setup::shared())
{
    // Titled and closable; neither resizable nor minimisable.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(kWidth, kHeight);

    QWidget *content = this->content();
    QVBoxLayout *column = this->column();
    // Updates are optional: without them the section is not created and the window starts with the
    // appearance section. The order of the addWidget calls is the order on screen.
    if (m_deps.updates) {
        m_updates = new UpdateSection(*m_deps.updates, content);
        column->addWidget(m_updates);
    }
    column->addWidget(buildAppearance());
    column->addWidget(buildStartup());
    column->addWidget(buildSounds());
    column->addWidget(buildWidget());
    column->addWidget(buildPhone());
    column->addWidget(buildPermissions());
    column->addWidget(buildService());
    // The helper section exists only when its status callback is set, because buildDesktopHelper
    // calls it without checking.
    if (m_deps.actions.desktopHelperStatus)
        column->addWidget(buildDesktopHelper());
    auto *machines = new MachinesSection(m_deps.model, m_deps.remoteInstall, m_deps.actions.installOnMachine, content);
    connect(machines, &MachinesSection::rebuilt, this, &SettingsView::syncAppearance);
    column->addWidget(machines);
    finishColumn();

    // Without a model there is no signal to follow, and syncService then shows the service as
    // offline.
    if (m_deps.model)
        connect(m_deps.model, &Model::onlineChanged, this, &SettingsView::syncService);
    // Each of these Setup signals leads to the same full syncService pass, so no handler has to
    // know which part of the service section depends on which value.
    connect(&m_setup, &Setup::statusChanged, this, &SettingsView::syncService);
    connect(&m_setup, &Setup::busyChanged, this, &SettingsView::syncService);
    connect(&m_setup, &Setup::messageChanged, this, &SettingsView::syncService);
    connect(&m_setup, &Setup::pythonMissingChanged, this, &SettingsView::syncService);
    if (m_deps.sound)
        connect(m_deps.sound, &SoundControls::changed, this, &SettingsView::syncSound);

    // The first fill comes after all sections exist, because syncFromSettings alone touches
    // controls from four of them. syncLogin shows the login values held so far without asking the
    // shell; the real query is made by refreshLogin when the window is about to be shown.
    syncFromSettings();
    syncSound();
    syncService();
    syncLogin();
    syncAppearance();
}

// --- Sections ---------------------------------------------------------------------------------

QWidget *SettingsView::buildAppearance()
{
    auto *section = new SettingsSection(QStringLiteral("Aspetto"), QStringLiteral("appearanceSection"));
    auto *themeLabel = new QLabel(QStringLiteral("Tema"), section);
    m_theme = new SettingsSegments(QStringLiteral("theme"),
                                   {{QStringLiteral("Sistema"), QStringLiteral("system")},
                                    {QStringLiteral("Chiaro"), QStringLiteral("light")},
                                    {QStringLiteral("Scuro"), QStringLiteral("dark")}},
                                   section);
    m_theme->setAccessibleName(QStringLiteral("Tema"));
    auto *themeRow = hbox(section, {themeLabel, m_theme});
    // Index 1 is the segmented picker, so it takes the width left over by the label. The cast
    // holds because hbox installs a QHBoxLayout.
    static_cast<QHBoxLayout *>(themeRow->layout())->setStretch(1, 1);
    section->addRow(themeRow);
    // The value is stored before applyTheme and the notification run, so anything that reads the
    // setting in response finds the new theme. Reversing the steps would let listeners redraw with
    // the old one.
    connect(m_theme, &SettingsSegments::chosen, this, [this](const QString &value) {
        m_deps.settings->setValue(SettingsKeys::theme, value);
        if (m_deps.actions.applyTheme)
            m_deps.actions.applyTheme();
        SettingsAppearance::instance().notify();
    });

    auto *grid = new QWidget(section);
    grid->setObjectName(QStringLiteral("paletteGrid"));
    auto *layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(12);
    const QList<PaletteDef> &all = PALETTES();
    // Cards fill rows of four: index 5 goes to row 5 / 4 = 1, column 5 % 4 = 1. Each card is also
    // kept in m_cards so that selection and the dark look can be updated later.
    for (int i = 0; i < all.size(); ++i) {
        auto *card = new PaletteCard(all[i], false, false, grid);
        layout->addWidget(card, i / 4, i % 4);
        m_cards.append(card);
        // The lambda keeps its own copy of the id, because it runs on a later click, when the loop
        // variable no longer exists.
        const QString id = all[i].id;
        connect(card, &PaletteCard::clicked, this, [this, id] { choosePalette(id); });
    }
    // Equal stretch gives the four columns the same share of the width, even when the last row is
    // not full.
    for (int c = 0; c < 4; ++c)
        layout->setColumnStretch(c, 1);
    section->addRow(grid);
    return section;
}

// Stores the id first, then lets the shell and the open windows react to it. The selection mark is
// not moved here: syncFromSettings sets it from the stored id.
void SettingsView::choosePalette(const QString &id)
{
    m_deps.settings->setValue(SettingsKeys::palette, id);
    if (m_deps.actions.syncTheme)
        m_deps.actions.syncTheme();
    SettingsAppearance::instance().notify();
}

QWidget *SettingsView::buildStartup()
{
    auto *section = new SettingsSection(QStringLiteral("Avvio"), QStringLiteral("startupSection"));
    m_loginRow = new SwitchRow(QStringLiteral("Apri Varnel all'accesso"), QStringLiteral("loginItem"), section);
    section->addRow(m_loginRow);
    // An unset callback counts as no error, and an empty error text is treated as success, so the
    // red label never appears blank. refreshLogin then reads the actual login state, so a change
    // that did not take effect puts the switch back. That correction goes through
    // SwitchRow::setChecked, which is silent and does not start this handler again.
    connect(m_loginRow->button(), &QCheckBox::toggled, this, [this](bool on) {
        m_loginError = m_deps.actions.setLoginItem ? m_deps.actions.setLoginItem(on) : std::nullopt;
        if (m_loginError && m_loginError->isEmpty())
            m_loginError.reset();
        refreshLogin();
    });

    // The note and its button share one container, so syncLogin shows or hides both with a single
    // call.
    m_approval = new QWidget(section);
    auto *approval = new QVBoxLayout(m_approval);
    approval->setContentsMargins(0, 0, 0, 0);
    approval->setSpacing(6);
    QLabel *note = makeNote(platformText(SettingsTexts::loginApprovalNote), "secondary", m_approval);
    note->setObjectName(QStringLiteral("loginApprovalNote"));
    approval->addWidget(note);
    QPushButton *open = button(platformText(SettingsTexts::loginApprovalButton), QStringLiteral("loginApprovalOpen"),
                               m_approval);
    approval->addWidget(open, 0, Qt::AlignLeft);
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_deps.actions.openLoginItemsSettings)
            m_deps.actions.openLoginItemsSettings();
    });
    section->addRow(m_approval);

    m_loginErrorLabel = makeNote(QString(), "red", section);
    m_loginErrorLabel->setObjectName(QStringLiteral("loginError"));
    section->addRow(m_loginErrorLabel);
    return section;
}

QWidget *SettingsView::buildSounds()
{
    auto *section = new SettingsSection(QStringLiteral("Suoni"), QStringLiteral("soundsSection"));
    auto *label = new QLabel(QStringLiteral("Avvisi sonori"), section);
    m_soundSwitch = new SwitchButton(section);
    m_soundSwitch->setObjectName(QStringLiteral("soundsEnabled"));
    m_soundSwitch->setAccessibleName(QStringLiteral("Avvisi sonori"));
    QPushButton *configure = button(QStringLiteral("Configura i suoni…"), QStringLiteral("configureSounds"), section);
    auto *row = new QWidget(section);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(label);
    layout->addWidget(m_soundSwitch);
    layout->addStretch(1);
    layout->addWidget(configure);
    section->addRow(row);
    m_soundNote = makeNote(QString(), "secondary", section);
    m_soundNote->setObjectName(QStringLiteral("soundsNote"));
    section->addRow(m_soundNote);

    // Takes the live preferences, changes only the enabled flag and hands the whole set back, so
    // the sound options edited elsewhere keep their values. The preferences are read at the moment
    // of the toggle, since a copy taken earlier could overwrite newer changes.
    connect(m_soundSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_deps.sound)
            return;
        SoundPrefs prefs = m_deps.sound->prefs();
        prefs.enabled = on;
        m_deps.sound->setPrefs(prefs);
    });
    connect(configure, &QPushButton::clicked, this, [this] {
        if (m_deps.actions.showSounds)
            m_deps.actions.showSounds();
    });
    return section;
}

QWidget *SettingsView::buildWidget()
{
    auto *section = new SettingsSection(QStringLiteral("Widget"), QStringLiteral("widgetSection"));
    m_widgetRow = new SwitchRow(
        QStringLiteral("Widget attivo (compare quando l'app va in secondo piano, è ridotta o chiusa)"),
        QStringLiteral("widgetEnabled"), section);
    section->addRow(m_widgetRow);
    m_pinnedRow = new SwitchRow(QStringLiteral("Sempre in primo piano"), QStringLiteral("pinned"), section);
    section->addRow(m_pinnedRow);
    auto *anchorLabel = new QLabel(QStringLiteral("Ancoraggio"), section);
    m_anchor = new QComboBox(section);
    m_anchor->setObjectName(QStringLiteral("anchor"));
    m_anchor->setAccessibleName(QStringLiteral("Ancoraggio"));
    // Each pair is the visible title and the stored key. The key becomes the item's data: the
    // activation handler passes it on, and syncFromSettings finds the item by it, so the titles
    // can change without affecting stored values.
    const QList<QPair<QString, QString>> anchors{{QStringLiteral("Libero"), QStringLiteral("free")},
                                                 {QStringLiteral("In alto a sinistra"), QStringLiteral("tl")},
                                                 {QStringLiteral("In alto a destra"), QStringLiteral("tr")},
                                                 {QStringLiteral("In basso a sinistra"), QStringLiteral("bl")},
                                                 {QStringLiteral("In basso a destra"), QStringLiteral("br")}};
    for (const auto &anchor : anchors)
        m_anchor->addItem(anchor.first, anchor.second);
    section->addRow(hbox(section, {anchorLabel, m_anchor}, true));

    // The switch follows the stored value, not the click: after the callback the settings are read
    // again, so if nothing was stored, for example because setWidget is unset, the switch returns
    // to its previous position.
    connect(m_widgetRow->button(), &QCheckBox::toggled, this, [this](bool on) {
        if (m_deps.actions.setWidget)
            m_deps.actions.setWidget(on);
        syncFromSettings();
    });
    connect(m_pinnedRow->button(), &QCheckBox::toggled, this, [this](bool on) {
        // Only a real change toggles: the same value again must not flip the pin.
        const bool stored = storedBool(m_deps.settings->value(SettingsKeys::pinned)).value_or(true);
        // togglePinned takes no target value, so the comparison decides whether to call it. With
        // no stored value the pin counts as on: switching off gives false against true and
        // toggles, while switching on gives true against true and does nothing. The default here
        // must match the one in syncFromSettings, or the first click could be ignored.
        if (on != stored && m_deps.actions.togglePinned)
            m_deps.actions.togglePinned();
        syncFromSettings();
    });
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex, so the
    // sync at the end of the handler cannot call it again.
    connect(m_anchor, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (m_deps.actions.setAnchorKey)
            m_deps.actions.setAnchorKey(m_anchor->itemData(index).toString());
        syncFromSettings();
    });
    return section;
}

QWidget *SettingsView::buildPhone()
{
    auto *section = new SettingsSection(QStringLiteral("iPhone"), QStringLiteral("phoneSection"));
    m_icloudRow = new SwitchRow(QStringLiteral("Pubblica su iCloud per il widget iPhone"),
                                QStringLiteral("icloudPublish"), section);
    // Without cloud support the row is disabled, but syncFromSettings still shows the stored
    // choice in it. The note below is picked from the same flag, once, when the section is built.
    m_icloudRow->button()->setEnabled(m_deps.cloudAvailable);
    m_icloudRow->label()->setEnabled(m_deps.cloudAvailable);
    section->addRow(m_icloudRow);
    QLabel *note = makeNote(platformText(m_deps.cloudAvailable ? SettingsTexts::icloudOn : SettingsTexts::icloudOff),
                            "secondary", section);
    note->setObjectName(QStringLiteral("icloudNote"));
    section->addRow(note);
    connect(m_icloudRow->button(), &QCheckBox::toggled, this,
            [this](bool on) { m_deps.settings->setValue(SettingsKeys::icloudPublish, on); });
    return section;
}

QWidget *SettingsView::buildPermissions()
{
    auto *section = new SettingsSection(QStringLiteral("Permessi"), QStringLiteral("permissionsSection"));
    m_answerRow = new SwitchRow(QStringLiteral("Rispondi ai permessi da Varnel"),
                                QStringLiteral("answerPermissions"), section);
    section->addRow(m_answerRow);
    QLabel *note = makeNote(QStringLiteral("Quando una chat chiede un permesso, la barra, la dashboard e il banner "
                                           "mostrano la richiesta con «Consenti» e «Rifiuta», una volta sola; "
                                           "il terminale resta valido."),
                            "secondary", section);
    note->setObjectName(QStringLiteral("answerPermissionsNote"));
    section->addRow(note);
    // When the callback is set, storing the choice is left to it and nothing is written here. The
    // direct write is the fallback that keeps the choice when no shell is attached.
    connect(m_answerRow->button(), &QCheckBox::toggled, this, [this](bool on) {
        if (m_deps.actions.setAnswerPermissions)
            m_deps.actions.setAnswerPermissions(on);
        else
            m_deps.settings->setValue(SettingsKeys::answerPermissions, on);
    });
    return section;
}

QWidget *SettingsView::buildService()
{
    auto *section = new SettingsSection(QStringLiteral("Servizio"), QStringLiteral("serviceSection"));
    auto *dot = new ServiceDot(section);
    dot->setObjectName(QStringLiteral("serviceDot"));
    // ServiceDot is local to this source file, so the member holds it under a more general type
    // and syncService casts it back. m_dot must therefore never point to another kind of widget.
    m_dot = dot;
    m_serviceHeader = new QLabel(section);
    m_serviceHeader->setObjectName(QStringLiteral("serviceHeader"));
    QPushButton *restart = button(QStringLiteral("Riavvia"), QStringLiteral("serviceRestart"), section);
    auto *header = new QWidget(section);
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(8);
    headerLayout->addWidget(dot, 0, Qt::AlignVCenter);
    headerLayout->addWidget(m_serviceHeader, 1);
    headerLayout->addWidget(restart);
    section->addRow(header);
    connect(restart, &QPushButton::clicked, this, [this] {
        if (m_deps.actions.restartService)
            m_deps.actions.restartService();
    });

    // Everything that depends on a known setup status sits in this block, so syncService can hide
    // it as a whole while the status is unknown. The tools button, the progress bar and the
    // message stay outside because they are shown independently of it.
    m_installBlock = new QWidget(section);
    m_installBlock->setObjectName(QStringLiteral("serviceInstallation"));
    auto *block = new QVBoxLayout(m_installBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(6);
    m_installNote = makeNote(QString(), "secondary", m_installBlock);
    m_installNote->setObjectName(QStringLiteral("serviceInstallNote"));
    block->addWidget(m_installNote);
    // All three buttons are created up front and syncService picks the visible ones: an installed
    // service offers removal, plus the update when there is one; otherwise only the install button
    // is shown.
    m_update = button(QStringLiteral("Aggiorna il servizio…"), QStringLiteral("serviceUpdate"), m_installBlock);
    m_remove = button(QStringLiteral("Rimuovi servizio e hook…"), QStringLiteral("serviceRemove"), m_installBlock);
    m_install = button(QStringLiteral("Installa…"), QStringLiteral("serviceInstall"), m_installBlock);
    block->addWidget(m_update, 0, Qt::AlignLeft);
    block->addWidget(m_remove, 0, Qt::AlignLeft);
    block->addWidget(m_install, 0, Qt::AlignLeft);
    m_jqNote = makeNote(platformText(SetupTexts::jqMissing), "orange", m_installBlock);
    m_jqNote->setObjectName(QStringLiteral("serviceJqNote"));
    block->addWidget(m_jqNote);
    section->addRow(m_installBlock);

    m_python = button(platformText(SetupTexts::settingsToolsButton), QStringLiteral("servicePython"), section);
    section->addRow(m_python);
    m_busy = new QProgressBar(section);
    m_busy->setObjectName(QStringLiteral("serviceBusy"));
    // An empty range turns the bar into a moving busy indicator, as there is no progress figure to
    // show.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(80, 8);
    section->addRow(m_busy);
    m_setupMessage = makeNote(QString(), "secondary", section);
    m_setupMessage->setObjectName(QStringLiteral("serviceMessage"));
    section->addRow(m_setupMessage);

    // The same shell action serves both buttons: true asks for an update of the installed service,
    // false for a first installation.
    connect(m_update, &QPushButton::clicked, this, [this] {
        if (m_deps.actions.runSetupFromSettings)
            m_deps.actions.runSetupFromSettings(true);
    });
    connect(m_install, &QPushButton::clicked, this, [this] {
        if (m_deps.actions.runSetupFromSettings)
            m_deps.actions.runSetupFromSettings(false);
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_deps.actions.confirmUninstall)
            m_deps.actions.confirmUninstall();
    });
    connect(m_python, &QPushButton::clicked, this, [this] { m_setup.installCommandLineTools(); });
    return section;
}

// --- Reading the state ------------------------------------------------------------------------

void SettingsView::syncFromSettings()
{
    // Safe to repeat at any time, including from inside the toggle handlers, because the setters
    // used here do not announce the change. If they did, reading a value would write it back or
    // call the shell.
    QSettings &s = *m_deps.settings;
    m_theme->setValue(chosenTheme(s));
    // With no stored palette "petrolio" is selected. An id that matches no card leaves all of them
    // unselected.
    const QString palette = s.value(SettingsKeys::palette, QStringLiteral("petrolio")).toString();
    for (PaletteCard *card : m_cards)
        card->setSelected(card->palette().id == palette);
    // The value_or defaults apply when storedBool yields nothing. The widget, the pin and iCloud
    // publishing then count as on, while answering permissions counts as off, so that one needs an
    // explicit choice.
    m_widgetRow->setChecked(storedBool(s.value(SettingsKeys::widgetEnabled)).value_or(true));
    m_pinnedRow->setChecked(storedBool(s.value(SettingsKeys::pinned)).value_or(true));
    {
        // findData returns -1 for an unknown key, which leaves the combo box with no current item.
        // The blocker keeps the index change from being announced, and its scope ends right after
        // it.
        const QSignalBlocker block(m_anchor);
        m_anchor->setCurrentIndex(m_anchor->findData(s.value(SettingsKeys::anchor, QStringLiteral("free")).toString()));
    }
    m_icloudRow->setChecked(storedBool(s.value(SettingsKeys::icloudPublish)).value_or(true));
    m_answerRow->setChecked(storedBool(s.value(SettingsKeys::answerPermissions)).value_or(false));
}

void SettingsView::syncSound()
{
    // Without the blocker, setChecked would emit toggled, whose handler writes the preferences;
    // their changed signal leads straight back here.
    const QSignalBlocker block(m_soundSwitch);
    m_soundSwitch->setEnabled(m_deps.sound != nullptr);
    m_soundSwitch->setChecked(m_deps.sound ? m_deps.sound->prefs().enabled : false);
    // An active snooze text takes the place of the general hint. Without sound controls the switch
    // is off and disabled, and the hint is shown.
    const std::optional<QString> snooze = m_deps.sound ? m_deps.sound->snoozeText() : std::nullopt;
    m_soundNote->setText(snooze ? *snooze
                                : QStringLiteral("Scegli eventi, suoni, voce, banner, promemoria, orari e filtri."));
}

// Asks the shell for the login state and caches it for syncLogin; an unset callback reads as
// false. m_loginError is left alone, so an error from the last toggle stays visible until another
// toggle replaces it.
void SettingsView::refreshLogin()
{
    m_login = m_deps.actions.loginEnabled ? m_deps.actions.loginEnabled() : false;
    m_needsApproval = m_deps.actions.loginNeedsApproval ? m_deps.actions.loginNeedsApproval() : false;
    syncLogin();
}

void SettingsView::syncLogin()
{
    m_loginRow->setChecked(m_login);
    m_approval->setVisible(m_needsApproval);
    m_loginErrorLabel->setText(m_loginError.value_or(QString()));
    m_loginErrorLabel->setVisible(m_loginError.has_value());
}

// Recomputes the whole service section from the model and the setup state, so it does not matter
// which signal arrives first. Reachability comes from the model and installation from m_setup, and
// the two may disagree.
void SettingsView::syncService()
{
    const bool online = m_deps.model && m_deps.model->online();
    static_cast<ServiceDot *>(m_dot)->setOnline(online);
    m_serviceHeader->setText(online ? QStringLiteral("Servizio locale attivo (127.0.0.1:7676)")
                                    : QStringLiteral("Servizio locale non raggiungibile"));

    const std::optional<SetupStatus> &status = m_setup.status();
    // The status may be dereferenced only when known is true. Otherwise the block is hidden and
    // its children keep their last contents, which are refreshed before it is shown with a new
    // status.
    const bool known = m_setup.available() && status.has_value();
    m_installBlock->setVisible(known);
    if (known) {
        const bool busy = m_setup.busy();
        if (status->installed) {
            m_installNote->setText(installationLine(*status));
        } else {
            // Not installed by Varnel does not mean not running: a reachable service without an
            // installation is described as a manual configuration. The install button is offered
            // in both cases.
            m_installNote->setText(status->serviceReachable
                                       ? QStringLiteral("Il servizio è già attivo con una configurazione manuale: "
                                                        "Varnel non l'ha toccata.")
                                       : QStringLiteral("Il servizio e gli hook di Claude Code non sono installati: "
                                                        "senza, la dashboard resta vuota."));
        }
        m_update->setVisible(status->installed && status->updateAvailable);
        m_remove->setVisible(status->installed);
        m_install->setVisible(!status->installed);
        // Disabled rather than hidden while setup is busy, so the layout stays put and a second
        // operation cannot be started from these buttons.
        for (QPushButton *b : {m_update, m_remove, m_install})
            b->setEnabled(!busy);
        m_jqNote->setVisible(!status->jqFound);
    }
    // These follow m_setup even when the status is unknown, so a missing tool, running work or a
    // message can still be seen while the installation block is hidden.
    m_python->setVisible(m_setup.pythonMissing());
    m_busy->setVisible(m_setup.busy());
    m_setupMessage->setText(m_setup.message().value_or(QString()));
    m_setupMessage->setVisible(m_setup.message().has_value());
}

// The cards need to be told about the dark look themselves. The settings are read again because a
// restyle may follow a theme or palette change made outside this window.
void SettingsView::restyle(bool dark)
{
    for (PaletteCard *card : m_cards)
        card->setDark(dark);
    syncFromSettings();
}

// --- Window events ----------------------------------------------------------------------------

QWidget *SettingsView::buildDesktopHelper()
{
    // Calls the callback unchecked, so the caller must have made sure it is set. The title is
    // taken only now; later syncs refresh the text and the button but not the title.
    const DesktopHelperStatus status = m_deps.actions.desktopHelperStatus();
    auto *section = new SettingsSection(status.title, QStringLiteral("desktopHelperSection"));
    // A non-null m_desktopHelper is also the sign that the section exists. It must be set before
    // the syncDesktopHelper call below, which would otherwise return without doing anything.
    m_desktopHelper = section;
    m_desktopHelperNote = makeNote(status.text, "secondary", section);
    m_desktopHelperNote->setObjectName(QStringLiteral("desktopHelperNote"));
    section->addRow(m_desktopHelperNote);
    m_installDesktopHelper = button(QStringLiteral("Installa l'estensione"), QStringLiteral("installDesktopHelper"), section);
    section->addRow(m_installDesktopHelper);
    m_desktopHelperResult = makeNote(QString(), "red", section);
    m_desktopHelperResult->setObjectName(QStringLiteral("desktopHelperResult"));
    m_desktopHelperResult->hide();
    section->addRow(m_desktopHelperResult);
    connect(m_installDesktopHelper, &QPushButton::clicked, this, [this] {
        // An empty answer means success and hides the result line; any other text is shown in red.
        // With no install callback the fallback text takes that path, so the click still gets a
        // reply. The status is then read again, which removes the button if installing is no
        // longer offered.
        const QString failure = m_deps.actions.installDesktopHelper ? m_deps.actions.installDesktopHelper()
                                                                    : QStringLiteral("Non disponibile");
        m_desktopHelperResult->setText(failure);
        m_desktopHelperResult->setVisible(!failure.isEmpty());
        syncDesktopHelper();
    });
    syncDesktopHelper();
    return section;
}

void SettingsView::syncDesktopHelper()
{
    // aboutToShow calls this for every window, including those without a helper section, whose
    // label and button were never created.
    if (!m_desktopHelper || !m_deps.actions.desktopHelperStatus)
        return;
    const DesktopHelperStatus status = m_deps.actions.desktopHelperStatus();
    m_desktopHelperNote->setText(status.text);
    m_installDesktopHelper->setVisible(status.canInstall);
}

// Catches up with state that may have changed while the window was hidden. m_setup.refresh needs
// no sync after it: what it changes arrives through the Setup signals connected in the
// constructor. Sound is absent because its changed signal keeps that section current.
void SettingsView::aboutToShow()
{
    syncDesktopHelper();
    syncFromSettings();
    syncAppearance();
    refreshLogin();
    m_setup.refresh();
}

// Activation reads only the stored settings again, not the login item or the desktop helper. The
// event still goes on to the base class, so its own handling is kept.
bool SettingsView::event(QEvent *event)
{
    // The status menu and the compact bar write the same keys while this window is open.
    if (event->type() == QEvent::WindowActivate)
        syncFromSettings();
    return SettingsWindow::event(event);
}
