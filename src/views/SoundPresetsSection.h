#pragma once

#include "views/SoundSection.h"

// "Profili": the presets that choose which events sound, and "Ripristina tutto".
class SoundPresetsSection : public SoundSection {
    Q_OBJECT
public:
    explicit SoundPresetsSection(SoundControls &center, QWidget *parent = nullptr);
    // Its buttons show no state.
    void sync(const SoundPrefs &) override {}
};
