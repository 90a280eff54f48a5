/*
 * Shows a row for each custom sound file, with buttons that play it and remove it through the
 * shared sound controls. The constructor makes an empty container and the add button; sync() fills
 * the container from the current file list. Adding is left to whoever listens to addRequested().
 */
#include "views/SoundCustomSection.h"

#include "views/SettingsHost.h"
#include "views/SoundSymbols.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

SoundCustomSection::SoundCustomSection(SoundControls &center, QWidget *parent)
    : SoundSection(QStringLiteral("Suoni personali"), QStringLiteral("customSection"), center, parent)
{
    m_customList = new QWidget(this);
    m_customList->setObjectName(QStringLiteral("customList"));
    auto *list = new QVBoxLayout(m_customList);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    addRow(m_customList);
    auto *add = new QPushButton(QStringLiteral("Aggiungi un file audio…"), this);
    add->setObjectName(QStringLiteral("addSound"));
    add->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    addRow(add);
    connect(add, &QPushButton::clicked, this, &SoundCustomSection::addRequested);
    addRow(makeNote(QStringLiteral("aiff, wav, mp3 o m4a: il file viene copiato nella cartella di Varnel.")));
}

void SoundCustomSection::sync(const SoundPrefs &)
{
    const QStringList files = m_center.customFiles();
    // The flag matters on the first call: with no files, the list equals the still empty
    // m_customShown, and returning then would leave the empty container visible.
    if (m_customBuilt && files == m_customShown)
        return;
    m_customBuilt = true;
    m_customShown = files;
    QLayout *list = m_customList->layout();
    clearRows(list);
    for (const QString &name : files) {
        auto *label = new QLabel(name, m_customList);
        // A file name that looks like markup, such as "<b>a</b>.wav", is shown literally.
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
        // The name is captured by value because the click comes after the loop has ended.
        // "ding.wav" plays as "file:ding.wav", the same id the event pickers store, at the general
        // volume read at click time.
        connect(play, &QToolButton::clicked, this, [this, name] {
            m_center.playSound(QStringLiteral("file:") + name, QStringLiteral("tone:chime"), m_center.prefs().volume);
        });
        connect(trash, &QToolButton::clicked, this, [this, name] { m_center.removeSound(name); });
    }
    m_customList->setVisible(!files.isEmpty());
    resetSymbolIcons(this);
}
