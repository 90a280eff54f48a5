#pragma once

#include "views/SoundSection.h"

#include <QStringList>

// "Suoni personali": the sound files the user added, each with a preview and a button that
// removes it, and the button that adds more.
class SoundCustomSection : public SoundSection {
    Q_OBJECT
public:
    explicit SoundCustomSection(SoundControls &center, QWidget *parent = nullptr);
    // Lists the sound center's files; the list is made again only when they changed.
    void sync(const SoundPrefs &prefs) override;

signals:
    // "Aggiungi un file audio…": the window asks for the files.
    void addRequested();

private:
    QWidget *m_customList = nullptr;
    QStringList m_customShown;
    bool m_customBuilt = false;
};
